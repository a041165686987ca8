// The platform calls that the standard library already makes portable.
#include <deque>
#include <system_error>

#include "common/errors.h"
#include "fs/platform.h"

namespace quillvane::os {

bool exists(const std::filesystem::path& path) {
    // An IoError from status() passes through, so false means absent and not merely unreadable.
    return os::status(path).has_value();
}

bool entry_exists(const std::filesystem::path& path) {
    return os::link_status(path).has_value();
}

bool is_folder(const std::filesystem::path& path) {
    const auto st = os::status(path);
    return st && st->type == FileType::Directory;
}

bool remove_file_if_exists(const std::filesystem::path& path) {
    // Looks at the entry itself, so a link whose target is gone is still deleted.
    if (!os::link_status(path)) {
        return false;
    }
    remove_file(path);
    return true;
}

void create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    // The returned bool is ignored: it is false for a folder that exists already, which is no
    // error here.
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
    // Like realpath, but the part that does not exist is kept (folded lexically) instead of failing,
    // and a dangling link is still followed to where it points.
    constexpr int MAX_LINKS = 40;
    const std::filesystem::path abs = os::absolute(path);
    std::filesystem::path result = abs.root_path();
    const std::filesystem::path rest = abs.relative_path();
    // Components still to be walked. `result` holds the part already resolved, and a link puts its
    // target's components at the front.
    std::deque<std::filesystem::path> todo(rest.begin(), rest.end());
    bool missing = false;
    int links = 0;
    while (!todo.empty()) {
        const std::filesystem::path part = todo.front();
        todo.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // Since `result` has its links followed already, its parent is the real one. With
            // "/a/link" pointing to "/x/y", "/a/link/../b" gives "/x/b", not "/a/b". At the root,
            // ".." changes nothing.
            if (result.has_relative_path()) {
                result = result.parent_path();
            }
            continue;
        }
        std::filesystem::path next = result / part;
        // Once a component is found absent, the later ones are joined without asking the file
        // system again.
        if (!missing) {
            std::error_code ec;
            const std::filesystem::file_status st = std::filesystem::symlink_status(next, ec);
            // Tested before `ec`, which may be set for an absent entry too; the other order would
            // turn a missing path into an error.
            if (st.type() == std::filesystem::file_type::not_found) {
                missing = true;
            } else if (ec) {
                throw io_error_from_code(ec, path);
            } else if (std::filesystem::is_symlink(st)) {
                // Counted over the whole walk, so a link pointing to itself is followed 40 times
                // and fails on the 41st.
                if (++links > MAX_LINKS) {
                    throw io_error_from_code(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                             path);
                }
                const std::filesystem::path target = std::filesystem::read_symlink(next, ec);
                if (ec) {
                    throw io_error_from_code(ec, path);
                }
                // A relative target goes on from the link's own folder, because `result` has not
                // taken in the link's name: "/a/link" pointing to "../b" gives "/b".
                if (target.is_absolute() || target.has_root_name()) {
                    result = target.root_path();
                }
                const std::filesystem::path target_rest = target.relative_path();
                todo.insert(todo.begin(), target_rest.begin(), target_rest.end());
                continue;
            }
        }
        result = std::move(next);
    }
    return result;
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(path, ec);
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    // A failed increment makes the iterator equal to the end, so the loop stops and `ec` has to be
    // checked afterwards. The entries gathered so far are then dropped with the exception, never
    // returned as a full listing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        out.push_back(it->path());
    }
    if (ec) {
        throw io_error_from_code(ec, path);
    }
    return out;
}

}  // namespace quillvane::os
