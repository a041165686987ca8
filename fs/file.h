// An open file that closes itself: the OS descriptor behind every read and write of the system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "fs/platform.h"
#include "fs/stream.h"

namespace quillvane {

class File final : public Reader, public Writer {
  public:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif

    // Opens an existing file for reading.
    static File open_read(const std::filesystem::path& path);
    // Creates (or truncates) a file for writing, with owner-only permissions where the OS has them.
    static File create_truncate(const std::filesystem::path& path);
    // Opens a file for appending, creating it when missing (owner-only where the OS has permission bits).
    // Every write goes to the end of the file.
    static File open_append(const std::filesystem::path& path);
    // Creates a new file for writing; fails with IoError when the name exists.
    static File create_new(const std::filesystem::path& path);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    bool is_open() const;
    const std::filesystem::path& path() const {
        return path_;
    }

    std::size_t read(std::span<std::uint8_t> buf) override;
    void write(std::span<const std::uint8_t> data) override;
    void seek(std::uint64_t pos) override;
    std::uint64_t tell() override;
    std::uint64_t size() override;

    // The identity of the open file, as its descriptor sees it now (not what its name points to).
    os::FileIdentity identity() const;

    // From now on, starts the write-back of what is written as it goes and keeps what is still
    // unfinished within a bounded window, so that a file written only to be forced to disk leaves little
    // for its fsync, and the disk works while the data is still being made. Files of a few MiB never
    // notice. A failure of the write-back fails the write that set it off with IoError, since a later
    // fsync need not report it again. Linux only; elsewhere nothing changes.
    void write_back_early();

    // Switches the writes that follow to bypass the OS cache (`on`) or to go through it again. A
    // write that bypasses it must start at an offset, come from memory and have a length that are
    // multiples of PageBuffer::PAGE_ALIGN; one the file system refuses all the same is made through
    // the cache instead, and so are all after it. Switching on stops the early write-back. False when
    // the file system or the OS has no such mode: nothing changed. Linux only.
    bool write_direct(bool on);
    bool writes_direct() const {
        return direct_;
    }

    // From now on, what has been read is dropped from the OS cache as the reading goes on: for a file
    // read once and then deleted, whose deletion would otherwise have to evict all of it at once.
    // Best effort; Linux only.
    void drop_behind();

    // Sets the file's modification time, in nanoseconds since 1970 as FileIdentity::mtime_ns counts
    // them (Windows keeps steps of 100 ns); the access time stays. IoError.
    void set_modification_time(std::int64_t mtime_ns);

    // Forces the file's content to the disk.
    void fsync();
    // The same, without the times that nothing reads back (fdatasync).
    void fsync_data();
    // Closes and reports a failure of the close; the destructor closes silently.
    void close();

  private:
    // Offsets of the early write-back: written up to `end`, write-back started up to `started` and
    // finished up to `finished`; until `placed`, counted from where the write-back was switched on.
    struct WriteBack {
        bool on = false;
        bool placed = false;
        std::uint64_t end = 0;
        std::uint64_t started = 0;
        std::uint64_t finished = 0;
    };

    // Offsets of the cache dropping: read up to `end`, dropped up to `dropped`.
    struct DropBehind {
        bool on = false;
        std::uint64_t end = 0;
        std::uint64_t dropped = 0;
    };

    File(Handle handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    void close_quietly() noexcept;
    void write_back_after(std::size_t written);
    void drop_after(std::size_t read);

#ifdef _WIN32
    Handle handle_ = nullptr;
#else
    Handle handle_ = -1;
#endif
    std::filesystem::path path_;
    WriteBack write_back_;
    DropBehind drop_behind_;
    bool direct_ = false;
};

}  // namespace quillvane
