// The platform calls on Windows.
#include <windows.h>

#include <string>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "fs/platform.h"
#include "fs/platform_win.h"

namespace quillvane::os {

namespace {

// The code is wrapped in system_category, which on Windows reads Win32 error numbers. Callers
// fetch it with GetLastError right after the failed call, before another call can overwrite it.
IoError win_error(DWORD code, const std::filesystem::path& path) {
    return io_error_from_code(std::error_code(static_cast<int>(code), std::system_category()), path);
}

// Built by hand so that both ends of a move are named: code 5 gives "[WinError 5] ...: 'from' ->
// 'to'".
IoError win_error(DWORD code, const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::error_code ec(static_cast<int>(code), std::system_category());
    return IoError("[WinError " + std::to_string(code) + "] " + ec.message() + ": '" + path_utf8(from) +
                   "' -> '" + path_utf8(to) + "'");
}

// A missing entry, a missing folder on the way, a link that cannot be resolved (a loop).
bool is_absence(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_CANT_RESOLVE_FILENAME;
}

// Windows attributes hold no permission bits, so a mode is made up from two flags: a plain file is
// 0666, a read-only file 0444, a folder 0777 and a read-only folder 0555.
std::uint32_t mode_from_attributes(DWORD attrs) {
    std::uint32_t mode = (attrs & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        mode |= 0111;
    }
    return mode;
}

// Closes the handle on every way out of the scope, the throw included. Build it only once
// INVALID_HANDLE_VALUE has been ruled out.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { ::CloseHandle(h); }
};

// With `follow` the open goes through links to the target; without it the link itself is opened.
// The details come from the handle when there is one, otherwise from an attribute query by path
// that knows less.
std::optional<FileStatus> status_impl(const std::filesystem::path& path, bool follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // needed to open folders
    if (!follow) {
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    // Only the right to read attributes is asked for, and all sharing is granted, so this brief
    // open does not stop others from reading, writing or deleting the file.
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, flags, nullptr);
    FileStatus out;
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (is_absence(err)) {
            return std::nullopt;
        }
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) {
            throw win_error(err, path);
        }
        // Files held open without sharing (or without the right to read attributes) still have
        // attributes in their folder's listing.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
            const DWORD err2 = ::GetLastError();
            // The entry can vanish between the failed open and this query, so absence is tested a
            // second time.
            if (is_absence(err2)) {
                return std::nullopt;
            }
            throw win_error(err2, path);
        }
        out.attributes = data.dwFileAttributes;
        // The high half is widened before the shift, since a DWORD has only 32 bits: high 1 and
        // low 0 give 4294967296 bytes.
        out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // This record carries neither a link count nor a file index, so one link is assumed and
        // `identity` is left as FileStatus starts it.
        out.link_count = 1;
    } else {
        HandleCloser closer{h};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info)) {
            throw win_error(::GetLastError(), path);
        }
        out.attributes = info.dwFileAttributes;
        out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        out.link_count = info.nNumberOfLinks;
        out.identity = identity_from_info(info);
        // Only symbolic links and junctions count as links. A reparse point with another tag falls
        // through and is typed as a folder or a regular file by its directory flag.
        if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            FILE_ATTRIBUTE_TAG_INFO tag{};
            if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag)) &&
                (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
                out.type = FileType::Symlink;
                out.mode = mode_from_attributes(out.attributes);
                return out;
            }
        }
    }
    out.type = (out.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Directory : FileType::Regular;
    out.mode = mode_from_attributes(out.attributes);
    return out;
}

DWORD attributes_or_throw(const std::filesystem::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        throw win_error(::GetLastError(), path);
    }
    return attrs;
}

}  // namespace

// The subtraction must come before the multiplication: the 1970 offset times 100 would already
// overflow 64 bits. For example, 116444736010000000 ticks leave 10000000, which is 1000000000 ns,
// one second after 1970.
std::int64_t unix_ns_from_filetime_ticks(std::uint64_t ticks) {
    return (static_cast<std::int64_t>(ticks) - FILETIME_TICKS_TO_1970) * 100;
}

// The division drops what is finer than a tick, so a round trip can lose up to 99 ns: 250 ns
// becomes 2 ticks past the offset and comes back as 200 ns.
std::uint64_t filetime_ticks_from_unix_ns(std::int64_t ns) {
    const std::int64_t ticks = ns / 100 + FILETIME_TICKS_TO_1970;
    return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

// Volume and file index tell which file it is, while size and write time tell which state it is
// in, so two hard links to one file agree on all four, and a rewrite normally changes the result.
FileIdentity identity_from_info(const BY_HANDLE_FILE_INFORMATION& info) {
    const auto ticks = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        unix_ns_from_filetime_ticks(ticks)};
}

std::optional<FileStatus> status(const std::filesystem::path& path) {
    return status_impl(path, true);
}

std::optional<FileStatus> link_status(const std::filesystem::path& path) {
    return status_impl(path, false);
}

// False means that the name is taken, by a folder or by anything else, so it does not prove that a
// folder is there. A missing parent throws.
bool create_folder(const std::filesystem::path& path) {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
            return false;
        }
        throw win_error(err, path);
    }
    return true;
}

void remove_folder(const std::filesystem::path& path) {
    if (!::RemoveDirectoryW(path.c_str())) {
        throw win_error(::GetLastError(), path);
    }
}

void remove_file(const std::filesystem::path& path) {
    if (!::DeleteFileW(path.c_str())) {
        throw win_error(::GetLastError(), path);
    }
}

// MOVEFILE_WRITE_THROUGH holds the call back until the move is done on disk, which matters because
// fsync_folder does nothing here.
void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // No MOVEFILE_COPY_ALLOWED: a move between volumes fails instead of becoming a copy.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw win_error(::GetLastError(), from, to);
    }
}

// Without MOVEFILE_REPLACE_EXISTING the system itself refuses a taken name, so no separate test,
// with a gap before the move, is needed.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
            return false;
        }
        throw win_error(err, from, to);
    }
    return true;
}

void fsync_folder(const std::filesystem::path&) {
    // Folders cannot be opened for syncing here; NTFS journals the rename itself.
}

std::uint32_t mode(const std::filesystem::path& path) {
    const auto st = os::status(path);
    // status() reports absence as no value, but this function has no such result, so absence
    // becomes an error.
    if (!st) {
        throw win_error(ERROR_FILE_NOT_FOUND, path);
    }
    return st->mode;
}

// Only the owner's write bit counts: 0644 clears the read-only attribute, 0444 and 0555 set it.
// The other attributes are carried over, and nothing is written when the attribute already fits.
void set_mode(const std::filesystem::path& path, std::uint32_t mode) {
    const DWORD attrs = attributes_or_throw(path);
    const DWORD wanted = (mode & 0200) != 0 ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                                            : (attrs | FILE_ATTRIBUTE_READONLY);
    if (wanted != attrs && !::SetFileAttributesW(path.c_str(), wanted)) {
        throw win_error(::GetLastError(), path);
    }
}

// Answers from the read-only attribute alone, without consulting the access list. An entry whose
// attributes cannot be read counts as not writable.
bool may_write(const std::filesystem::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) == 0;
}

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            throw win_error(::GetLastError(), std::filesystem::path());
        }
        // On success the count leaves out the terminator and is below the buffer size; a cut-off
        // path returns the full size. The buffer then doubles, 260 to 520 to 1040, until the path
        // fits.
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

// Best effort: failures are only logged at debug level, and the caller is never told. The flag is
// added to the attributes read, so the others survive.
void set_hidden_attribute(const std::filesystem::path& path) {
    try {
        const DWORD attrs = ::GetFileAttributesW(path.c_str());
        DWORD wanted = FILE_ATTRIBUTE_HIDDEN;
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            log_debug("GetFileAttributesW returned INVALID_FILE_ATTRIBUTES for %s (err=%s)", path,
                      static_cast<unsigned long>(::GetLastError()));
        } else {
            wanted = attrs | FILE_ATTRIBUTE_HIDDEN;
        }
        if (!::SetFileAttributesW(path.c_str(), wanted)) {
            log_debug("SetFileAttributesW failed for %s (error code: %s)", path,
                      static_cast<unsigned long>(::GetLastError()));
        }
    } catch (...) {
        // Hiding is cosmetic; nothing else may come of it.
    }
}

// False also covers an entry that is absent or whose attributes cannot be read.
bool is_reparse_point(const std::filesystem::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace quillvane::os
