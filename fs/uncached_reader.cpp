// Direct reads in aligned blocks, or reads after the cached pages were dropped.
#include "fs/uncached_reader.h"

#include <algorithm>

#include "common/errors.h"

namespace quillvane {

UncachedReader::UncachedReader(const std::filesystem::path& path)
    : file_(File::open_read(path)), size_(file_.size()) {
    direct_ = file_.read_direct(true);
    if (!direct_) {
        file_.drop_cached();
    }
    block_.grow(BLOCK_BYTES, 0);
}

bool UncachedReader::fill(std::uint64_t pos) {
    const std::uint64_t start = pos / PageBuffer::PAGE_ALIGN * PageBuffer::PAGE_ALIGN;
    const std::span<std::uint8_t> into(block_.data(), BLOCK_BYTES);
    file_.seek(start);
    try {
        block_len_ = file_.read(into);
    } catch (const IoError&) {
        if (!direct_) {
            throw;
        }
        // Refused after all (its blocks are larger than a page, say): through the cache, emptied first.
        direct_ = false;
        file_.read_direct(false);
        file_.drop_cached();
        file_.seek(start);
        block_len_ = file_.read(into);
    }
    block_start_ = start;
    return pos < block_start_ + block_len_;
}

std::size_t UncachedReader::read(std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size() && pos_ < size_) {
        if ((pos_ < block_start_ || pos_ >= block_start_ + block_len_) && !fill(pos_)) {
            break;
        }
        const std::size_t at = static_cast<std::size_t>(pos_ - block_start_);
        const std::size_t n = std::min(buf.size() - done, block_len_ - at);
        std::copy_n(block_.data() + at, n, buf.data() + done);
        done += n;
        pos_ += n;
    }
    return done;
}

}  // namespace quillvane
