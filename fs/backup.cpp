// Backup copies below root/backup.
#include "fs/backup.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fs/durable.h"
#include "fs/path_relations.h"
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

// Creates, one level at a time, the folders from root/backup down to `folder`, and checks that each
// of them is a real folder: a link (or a junction) anywhere in the chain would send the copy, and the
// hardening of the chain, to wherever it points. IoError naming the first part that is not.
void make_backup_folders(const std::filesystem::path& root, const std::filesystem::path& folder) {
    std::filesystem::path current = root / BACKUP_FOLDER_NAME;
    std::vector<std::filesystem::path> below = parts_of(folder.lexically_relative(current));
    for (std::size_t i = 0;; ++i) {
        auto st = os::link_status(current);
        if (!st) {
            os::create_folder(current);
            st = os::link_status(current);
        }
        if (!st || st->type != os::FileType::Directory) {
            throw IoError("Backup folder is a link or not a folder: " + path_display(current));
        }
        if (i == below.size()) {
            return;
        }
        current /= below[i];
    }
}

}  // namespace

bool is_backup_folder_name(std::string_view name) {
    return utf8_lower(name) == BACKUP_FOLDER_NAME;
}

std::filesystem::path backup_destination(const std::filesystem::path& root, const std::filesystem::path& file,
                                         Platform platform) {
    const auto below = parts_below(file, root, platform);
    // A ".." would lead the copy out of the backup tree, onto a file of the user's.
    if (!below || below->empty() || std::find(below->begin(), below->end(), "..") != below->end()) {
        return root / BACKUP_FOLDER_NAME / file.filename();
    }
    std::filesystem::path relative;
    for (const std::filesystem::path& part : *below) {
        relative /= part;
    }
    return root / BACKUP_FOLDER_NAME / relative;
}

std::filesystem::path backup_copy(const std::filesystem::path& root, const std::filesystem::path& file,
                                  std::uint64_t chunk_bytes) {
    const std::filesystem::path dst = backup_destination(root, file);
    make_backup_folders(root, folder_of(dst));
    copy_file_stream(file, dst, chunk_bytes);
    return dst;
}

}  // namespace quillvane
