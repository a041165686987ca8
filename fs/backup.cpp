// Backup copies below root/backup.
#include "fs/backup.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "common/unicode.h"
#include "fs/durable.h"
#include "fs/platform.h"

namespace quillvane {

namespace {

// The components of a path as written, without empty and "." ones.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const std::filesystem::path& part : p) {
        const std::string text = path_utf8(part);
        if (!text.empty() && text != ".") {
            out.push_back(part);
        }
    }
    return out;
}

bool same_part(const std::filesystem::path& a, const std::filesystem::path& b, Platform platform) {
    if (platform == Platform::Windows) {
        return utf8_lower(path_utf8(a)) == utf8_lower(path_utf8(b));
    }
    return a == b;
}

}  // namespace

std::filesystem::path backup_destination(const std::filesystem::path& root, const std::filesystem::path& file,
                                         Platform platform) {
    const auto root_parts = parts_of(root);
    const auto file_parts = parts_of(file);
    std::filesystem::path relative;
    bool below = file_parts.size() > root_parts.size();
    for (std::size_t i = 0; below && i < root_parts.size(); ++i) {
        below = same_part(root_parts[i], file_parts[i], platform);
    }
    if (below) {
        for (std::size_t i = root_parts.size(); i < file_parts.size(); ++i) {
            // A ".." would lead the copy out of the backup tree, onto a file of the user's.
            if (file_parts[i] == "..") {
                below = false;
                break;
            }
            relative /= file_parts[i];
        }
    }
    if (!below) {
        relative = file.filename();
    }
    return root / BACKUP_FOLDER_NAME / relative;
}

std::filesystem::path backup_copy(const std::filesystem::path& root, const std::filesystem::path& file,
                                  std::uint64_t chunk_bytes) {
    const std::filesystem::path dst = backup_destination(root, file);
    os::create_folders(folder_of(dst));
    copy_file_stream(file, dst, chunk_bytes);
    return dst;
}

}  // namespace quillvane
