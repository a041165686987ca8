// The platform calls that the standard library already makes portable.
#include <system_error>

#include "common/errors.h"
#include "fs/platform.h"

namespace quillvane::os {

bool exists(const std::filesystem::path& path) {
    return os::status(path).has_value();
}

bool is_folder(const std::filesystem::path& path) {
    const auto st = os::status(path);
    return st && st->type == FileType::Directory;
}

bool remove_file_if_exists(const std::filesystem::path& path) {
    if (!os::link_status(path)) {
        return false;
    }
    remove_file(path);
    return true;
}

void create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        throw io_error_from_code(ec, path);
    }
}

std::filesystem::path absolute(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path out = std::filesystem::absolute(path, ec);
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    return out;
}

std::filesystem::path resolve(const std::filesystem::path& path) {
    // weakly_canonical resolves the longest existing prefix with realpath and folds the rest
    // lexically; a loop of links or an unreadable prefix makes it fail.
    std::error_code ec;
    std::filesystem::path out = std::filesystem::weakly_canonical(os::absolute(path), ec);
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    return out;
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        out.push_back(it->path());
    }
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    return out;
}

}  // namespace quillvane::os
