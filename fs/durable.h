// Durable writes: every published file is written under a temporary name, forced to disk, renamed
// onto its destination in one step, and its folder forced to disk, so that a destination is always
// either the complete new file or whatever was there before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "common/wipe.h"
#include "fs/file.h"
#include "fs/stream.h"

namespace quillvane {

// Forces to disk the folder that holds `path` (or `path` itself when it is a folder), so that a rename
// into it survives a power cut. Best effort: every failure is ignored, silently.
void fsync_dir_for(const std::filesystem::path& path);

// The folder that holds `path` ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& path);

// A fresh temporary name beside `destination`, in its folder: "." + 32 random hex digits + ".tmp".
// Never the name of an entry planted in advance, and short whatever the destination's name.
std::filesystem::path temp_path_beside(const std::filesystem::path& destination);

// How a publish treats a failed fsync of the destination's folder: ignored, or raised as IoError once
// the rename is done (the destination is then published but perhaps not durable yet).
enum class FolderSync { BestEffort, Checked };

// The durable publish sequence as one object. Write the content, then publish() or
// publish_no_replace(). Until a publish succeeds the destination is untouched, and an output that
// is destroyed unpublished closes and deletes its temporary file.
//
// The content is gathered in a buffer of its own (wiped at the end, as it may be plaintext): a small
// file reaches the disk in one write, and a large one in blocks of OUTPUT_STAGE_BYTES that bypass the
// OS cache where the file system allows it, with its data forced to disk every OUTPUT_SYNC_BYTES, so
// that the final fsync has little left and copying into the cache costs no time.
class DurableOutput final : public Writer {
  public:
    static constexpr std::size_t OUTPUT_STAGE_BYTES = 4 << 20;
    static constexpr std::uint64_t OUTPUT_SYNC_BYTES = 64 << 20;

    // Creates the temporary file for writing, owner-only where the OS has permission bits. The name
    // must be new: an existing entry of any kind, a link above all, is an IoError and is never opened,
    // truncated or followed.
    explicit DurableOutput(std::filesystem::path temp_path);
    DurableOutput(DurableOutput&& other) noexcept;
    DurableOutput& operator=(DurableOutput&&) = delete;
    DurableOutput(const DurableOutput&) = delete;
    DurableOutput& operator=(const DurableOutput&) = delete;
    ~DurableOutput() override;

    void write(std::span<const std::uint8_t> data) override;

    const std::filesystem::path& temp_path() const { return temp_path_; }
    // Whether part of the content went to the disk past the OS cache.
    bool wrote_direct() const { return wrote_direct_; }
    // The published path, once a publish has succeeded.
    const std::optional<std::filesystem::path>& published_path() const { return published_; }

    // The modification time the file gets when it is finished (nanoseconds since 1970, as
    // FileIdentity::mtime_ns): after its last write, so that no write moves it again, and before its
    // fsync, so that the time reaches the disk with the content and is published with it. A time that
    // cannot be set is a WARNING, never a failure.
    void set_modification_time(std::int64_t mtime_ns) { mtime_ns_ = mtime_ns; }

    // Writes what is still gathered, sets the modification time if one was given, fsyncs and closes
    // the temporary file. Repeating it does nothing. IoError.
    void finish();

    // finish(), then rename onto `destination`, replacing an entry of that name; fsync the
    // destination's folder; harden the destination as a file (best effort). IoError from the steps up
    // to the rename; nothing after the rename can fail.
    void publish(const std::filesystem::path& destination);

    // The same, except that an entry named `destination` is never replaced: when one exists (even if
    // it appeared after the name was found free) the result is false, nothing has changed, and the
    // finished temporary file is kept for another attempt under another name.
    bool publish_no_replace(const std::filesystem::path& destination,
                            FolderSync sync = FolderSync::BestEffort);

    // Closes and deletes the temporary file now, ignoring failures. Nothing once published.
    void discard() noexcept;

  private:
    void after_rename(const std::filesystem::path& destination, FolderSync sync);
    // Writes the full stage, directly where the file system allows it.
    void write_stage();

    std::filesystem::path temp_path_;
    File file_;
    PageBuffer stage_;
    std::size_t staged_ = 0;
    bool direct_tried_ = false;
    bool wrote_direct_ = false;
    std::uint64_t unsynced_ = 0;
    bool owns_temp_ = true;
    std::optional<std::filesystem::path> published_;
    std::optional<std::int64_t> mtime_ns_;
};

// Copies `src` to `dst` durably through a fresh temporary name beside it, `chunk_bytes` (> 0) at a
// time, testing `cancel_cb` before every read. Creates the folders of `dst`; replaces an existing
// `dst` entry (a link there is replaced, never written through). Only bytes are copied, through a
// buffer that is wiped. IoError or CancelledError; then the temporary file is gone and `dst`
// untouched.
void copy_file_stream(const std::filesystem::path& src, const std::filesystem::path& dst,
                      std::uint64_t chunk_bytes, const std::function<bool()>& cancel_cb = {});

}  // namespace quillvane
