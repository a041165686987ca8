// The durable publish sequence and the streamed copy.
#include "fs/durable.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/log.h"
#include "common/wipe.h"
#include "fs/permissions.h"
#include "fs/platform.h"
#include "fs/random_id.h"

namespace quillvane {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::filesystem::path temp_path_beside(const std::filesystem::path& destination) {
    return folder_of(destination) / ("." + random_hex_id() + ".tmp");
}

void fsync_dir_for(const std::filesystem::path& path) {
    try {
        bool is_dir = false;
        try {
            is_dir = os::is_folder(path);
        } catch (const std::exception&) {
            is_dir = false;
        }
        os::fsync_folder(is_dir ? path : folder_of(path));
    } catch (const std::exception&) {
        // A folder that cannot be synced leaves the rename to the file system's own schedule.
    }
}

DurableOutput::DurableOutput(std::filesystem::path temp_path)
    : temp_path_(std::move(temp_path)), file_(File::create_new(temp_path_)) {
    // It will be fsynced: let the disk start on it while the rest is still being written.
    file_.write_back_early();
}

DurableOutput::DurableOutput(DurableOutput&& other) noexcept
    : temp_path_(std::move(other.temp_path_)),
      file_(std::move(other.file_)),
      stage_(std::move(other.stage_)),
      staged_(std::exchange(other.staged_, 0)),
      direct_tried_(other.direct_tried_),
      wrote_direct_(other.wrote_direct_),
      unsynced_(other.unsynced_),
      owns_temp_(std::exchange(other.owns_temp_, false)),
      published_(std::move(other.published_)),
      mtime_ns_(other.mtime_ns_) {}

DurableOutput::~DurableOutput() {
    discard();
}

void DurableOutput::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        if (staged_ == stage_.size()) {
            if (stage_.size() < OUTPUT_STAGE_BYTES) {
                // Grown by doubling, so that a small file costs a small buffer.
                stage_.grow(std::min(OUTPUT_STAGE_BYTES, std::max(staged_ + data.size(), 2 * stage_.size())),
                            staged_);
            } else {
                write_stage();
            }
        }
        const std::size_t n = std::min(data.size(), stage_.size() - staged_);
        std::copy_n(data.data(), n, stage_.data() + staged_);
        staged_ += n;
        data = data.subspan(n);
    }
}

void DurableOutput::write_stage() {
    if (!direct_tried_) {
        // Only a file that fills the stage gets here: a small one never bypasses the cache.
        direct_tried_ = true;
        file_.write_direct(true);
    }
    file_.write(std::span<const std::uint8_t>(stage_.data(), staged_));
    staged_ = 0;
    if (file_.writes_direct()) {
        wrote_direct_ = true;
        unsynced_ += OUTPUT_STAGE_BYTES;
        if (unsynced_ >= OUTPUT_SYNC_BYTES) {
            file_.fsync_data();
            unsynced_ = 0;
        }
    }
}

void DurableOutput::finish() {
    if (!file_.is_open()) {
        return;
    }
    if (staged_ > 0) {
        // The last partial block goes through the cache: a direct write would need a whole one.
        file_.write_direct(false);
        file_.write(std::span<const std::uint8_t>(stage_.data(), staged_));
        staged_ = 0;
    }
    stage_.release();
    if (mtime_ns_) {
        // A date that cannot be kept is no reason to lose the content.
        try {
            file_.set_modification_time(*mtime_ns_);
        } catch (const IoError& e) {
            log_warning("Modification time not kept: %s (%s)", temp_path_, e);
        }
    }
    file_.fsync();
    file_.close();
}

void DurableOutput::publish(const std::filesystem::path& destination) {
    finish();
    os::rename_replace(temp_path_, destination);
    after_rename(destination, FolderSync::BestEffort);
}

bool DurableOutput::publish_no_replace(const std::filesystem::path& destination, FolderSync sync) {
    finish();
    if (!os::rename_no_replace(temp_path_, destination)) {
        return false;
    }
    after_rename(destination, sync);
    return true;
}

void DurableOutput::after_rename(const std::filesystem::path& destination, FolderSync sync) {
    owns_temp_ = false;
    published_ = destination;
    // Without this the rename may not survive a power cut.
    if (sync == FolderSync::Checked) {
        os::fsync_folder(folder_of(destination));
    } else {
        fsync_dir_for(destination);
    }
    secure_path(destination, false);
}

void DurableOutput::discard() noexcept {
    if (!owns_temp_) {
        return;
    }
    owns_temp_ = false;
    try {
        file_.close();
    } catch (...) {
        // The content is being thrown away; only the deletion matters.
    }
    try {
        os::remove_file_if_exists(temp_path_);
    } catch (...) {
        // A temporary that cannot be deleted stays where it is; the working folder is tidied later.
    }
}

void copy_file_stream(const std::filesystem::path& src, const std::filesystem::path& dst,
                      std::uint64_t chunk_bytes, const std::function<bool()>& cancel_cb) {
    if (chunk_bytes == 0) {
        throw InternalError("copy_file_stream: the chunk size must be positive");
    }
    const std::filesystem::path folder = folder_of(dst);
    os::create_folders(folder);
    try {
        secure_backup_chain(folder);
    } catch (const IoError& e) {
        log_debug("secure_backup_chain: failed: %s", e);
    }
    File in = File::open_read(src);
    // A failure from here on deletes the temporary file with `out`.
    DurableOutput out(temp_path_beside(dst));
    // One buffer for the whole copy, no larger than the chunk size nor than the file needs.
    const std::uint64_t want = std::clamp<std::uint64_t>(in.size(), 1, chunk_bytes);
    // It holds plaintext when a plaintext is backed up.
    WipedBuffer buf(static_cast<std::size_t>(want));
    for (;;) {
        if (cancel_cb && cancel_cb()) {
            throw CancelledError();
        }
        const std::size_t n = in.read(std::span<std::uint8_t>(buf.data(), buf.size()));
        if (n == 0) {
            break;
        }
        out.write(std::span<const std::uint8_t>(buf.data(), n));
    }
    out.finish();
    in.close();
    out.publish(dst);
}

}  // namespace quillvane
