// The working folder: creation, tidying, and the discard of processed files.
#include "fs/working_folder.h"

#include "common/errors.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fs/platform.h"
#include "fs/random_id.h"

namespace quillvane {

namespace {

// A deletion on Windows needs the read-only attribute cleared. On POSIX the file's own mode has no
// part in its deletion (the folder's has), so nothing is touched there. A link is never changed
// (the change would reach its target, outside the folder).
void make_deletable(const std::filesystem::path& entry) {
    if constexpr (!IS_WIN) {
        return;
    }
    const auto st = os::link_status(entry);
    if (st && st->type == os::FileType::Symlink) {
        return;
    }
    os::set_mode(entry, 0600);
}

}  // namespace

bool tmp_secure_path_fits(const std::filesystem::path& candidate, Platform platform) {
    return platform != Platform::Windows || code_point_count(path_utf8(candidate)) <= WIN_TMP_SECURE_MAX_PATH;
}

bool matches_tmp_pattern(std::string_view name, Platform platform) {
    constexpr std::string_view PATTERN_END = ".tmp";
    const std::string folded = platform == Platform::Windows ? utf8_lower(name) : std::string(name);
    return folded.size() >= PATTERN_END.size() &&
           folded.compare(folded.size() - PATTERN_END.size(), PATTERN_END.size(), PATTERN_END) == 0;
}

WorkingFolderState working_folder_state(const std::filesystem::path& working_folder) {
    if (!os::link_status(working_folder)) {
        return WorkingFolderState::Absent;
    }
    return os::is_private_folder(working_folder) ? WorkingFolderState::Ours : WorkingFolderState::NotOurs;
}

std::string not_ours_message(const std::filesystem::path& working_folder) {
    return std::string(NOT_OURS_TEXT) + path_display(working_folder);
}

std::filesystem::path ensure_tmp_secure_dir(const std::filesystem::path& base) {
    const std::filesystem::path candidate = base / TMP_SECURE_NAME;
    const auto unusable = [&](const std::string& why) {
        return IoError("Working folder not usable: " + path_display(candidate) + " (" + why + ")");
    };
    if (!tmp_secure_path_fits(candidate)) {
        throw unusable("path too long");
    }
    WorkingFolderState state = WorkingFolderState::Absent;
    try {
        state = working_folder_state(candidate);
        if (state == WorkingFolderState::Absent) {
            // Judged again once made: an entry someone else made in the meantime is judged as it is.
            os::create_private_folder(candidate);
            state = working_folder_state(candidate);
        }
    } catch (const IoError& e) {
        throw unusable(e.what());
    }
    if (state != WorkingFolderState::Ours) {
        // Someone else's folder, a link, or one open to others: records could be planted in it, and
        // what is written there could be read or swapped. Left exactly as it is.
        throw IoError(not_ours_message(candidate));
    }
    bool same = false;
    try {
        same = os::same_mount(base, candidate);
    } catch (const IoError& e) {
        throw unusable(e.what());
    }
    if (!same) {
        // Checked before anything is read: a rename out of it would fail at the very end.
        throw unusable("on another file system than its folder");
    }
    // Every call, also when it is hidden already.
    os::set_hidden_attribute(candidate);
    return candidate;
}

void cleanup_tmp_secure(const std::filesystem::path& base) {
    const std::filesystem::path folder = base / TMP_SECURE_NAME;
    if (working_folder_state(folder) != WorkingFolderState::Ours) {
        return;
    }
    std::vector<std::filesystem::path> entries;
    try {
        for (const std::filesystem::path& entry : os::list_folder(folder)) {
            if (matches_tmp_pattern(file_name_utf8(entry))) {
                entries.push_back(entry);
            }
        }
    } catch (const std::exception&) {
        // A folder that cannot be listed has nothing to tidy.
        entries.clear();
    }
    for (const std::filesystem::path& entry : entries) {
        try {
            make_deletable(entry);
            os::remove_file(entry);
        } catch (const std::exception&) {
            // This entry stays; the next one is tried.
        }
    }
    try {
        // Removing a folder that still holds anything fails, which is what leaves it in place.
        os::remove_folder(folder);
    } catch (const std::exception&) {
    }
}

std::filesystem::path move_into_tmp_secure(const std::filesystem::path& file,
                                           const std::filesystem::path& base) {
    const std::filesystem::path moved = ensure_tmp_secure_dir(base) / (random_hex_id() + ".tmp");
    os::rename_replace(file, moved);
    return moved;
}

void remove_from_tmp_secure(const std::filesystem::path& moved) {
    make_deletable(moved);
    os::remove_file(moved);
}

void discard_via_tmp_secure(const std::filesystem::path& file, const std::filesystem::path& base) {
    try {
        // Out of the user's tree at once, even if the deletion below fails.
        remove_from_tmp_secure(move_into_tmp_secure(file, base));
    } catch (const std::exception&) {
        // Nothing to report: a failed move leaves the file in place, a failed deletion leaves it in
        // the working folder.
    }
}

}  // namespace quillvane
