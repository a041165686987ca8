// The few file-system calls the system makes, behind one interface: POSIX and Windows implementations.
//
// Every failure is an IoError carrying the operating system's text. "Absent" always means: a missing
// entry, a missing folder on the way, or a loop of symbolic links; any other failure to read a status
// (access denied, a name too long) is an IoError, never "absent".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quillvane::os {

enum class FileType { Regular, Directory, Symlink, Other };

// Which version of which file an entry is: the same device, inode (Windows: volume serial and file
// index), size and modification time. Two equal identities are, for all we can tell, the same bytes.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // nanoseconds since 1970 (Windows: in steps of 100 ns)

    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    std::uint64_t link_count = 0;
    // Permission bits (07777). On Windows derived from the read-only attribute: 0444 or 0666, plus
    // 0111 for folders.
    std::uint32_t mode = 0;
    // Windows file attributes (FILE_ATTRIBUTE_*); 0 elsewhere.
    std::uint32_t attributes = 0;
    // All zero on Windows when the entry could not be opened to read it.
    FileIdentity identity;
};

// Status following symbolic links; no value when the path is absent.
std::optional<FileStatus> status(const std::filesystem::path& path);
// Status of the entry itself (a link is reported as a link); no value when absent.
std::optional<FileStatus> link_status(const std::filesystem::path& path);

// The existence test: the status can be read following links.
bool exists(const std::filesystem::path& path);
// Whether the name is taken: an entry of any kind is there, a symbolic link included whether or not
// its target exists. The test for a name that must not be replaced.
bool entry_exists(const std::filesystem::path& path);
// The same test, true only for a folder (a link to a folder counts).
bool is_folder(const std::filesystem::path& path);

// Creates one folder (not its parents) with the platform's default permissions. False when an entry
// of that name exists already (of whatever kind).
bool create_folder(const std::filesystem::path& path);
// Creates a folder with every missing parent; existing folders are no error.
void create_folders(const std::filesystem::path& path);
// Removes an empty folder.
void remove_folder(const std::filesystem::path& path);
// Deletes a file (a link is deleted, not its target).
void remove_file(const std::filesystem::path& path);
// Deletes a file when it is there; false when it was absent already.
bool remove_file_if_exists(const std::filesystem::path& path);

// Renames in one step, replacing an entry named `to`. Never copies: across volumes it fails.
void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames in one step unless an entry named `to` exists. False (and nothing changed) when the name
// is taken; the test and the rename are one atomic operation where the file system allows it. Where
// it takes a hard link and an unlink, a failed unlink takes the link back and raises IoError; when
// even that fails both names remain (IoError saying so).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Forces a folder's entries to the disk. A file system that does not support it (EINVAL, ENOTSUP)
// counts as success. Has no effect on Windows, where folders cannot be synced.
void fsync_folder(const std::filesystem::path& path);

// Permission bits, following links. On Windows: see FileStatus::mode.
std::uint32_t mode(const std::filesystem::path& path);
// Sets the permission bits outright, following links as chmod does. On Windows only the owner-write
// bit counts: without it the read-only attribute is set, with it cleared.
void set_mode(const std::filesystem::path& path, std::uint32_t mode);
// POSIX: whether the real user may write the file (access(W_OK)). Windows: not read-only.
bool may_write(const std::filesystem::path& path);

// Absolute form with symbolic links followed as far as the path exists, "." and ".." folded.
std::filesystem::path resolve(const std::filesystem::path& path);
// The absolute form without touching the file system: the current folder put in front.
std::filesystem::path absolute(const std::filesystem::path& path);

// The path of the running program.
std::filesystem::path executable_path();

// The entries directly inside a folder, as full paths, in the order the system lists them.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& path);

// Whether the entry itself (a link is not followed) belongs to the user running this process: on
// POSIX its owner is the effective user; on Windows its owner is the token's user or the token's
// default owner (the Administrators group for an elevated administrator). IoError; false when absent.
bool owned_by_current_user(const std::filesystem::path& path);

// Whether `path` is a folder private to the user running this process: a real folder (never a link
// or a junction), owned by that user, open to nobody else. POSIX: mode exactly 0700. Windows: a
// protected access list whose every grant names that user, SYSTEM or the Administrators (who may
// take any file anyway). IoError; false when absent.
bool is_private_folder(const std::filesystem::path& path);

// Creates one folder (not its parents) private to the current user as is_private_folder() tells it.
// False when an entry of that name exists already (of whatever kind). IoError, also when the
// permissions cannot be set: a folder that may be shared is never taken for a private one.
bool create_private_folder(const std::filesystem::path& path);

// Whether two existing entries lie on the same mounted file system, so that a rename from one
// folder into the other cannot fail with a cross-device error. IoError.
bool same_mount(const std::filesystem::path& a, const std::filesystem::path& b);

// The longest file name, in bytes, that the file system holding `folder` accepts (NAME_MAX when it
// cannot be asked). Windows: 255.
std::size_t name_max_bytes(const std::filesystem::path& folder);

// Windows: adds the hidden attribute (best effort, DEBUG lines on failure). Elsewhere: nothing.
void set_hidden_attribute(const std::filesystem::path& path);

// Windows: the entry carries FILE_ATTRIBUTE_REPARSE_POINT (a link at its end is not followed).
// False on other systems and on any failure.
bool is_reparse_point(const std::filesystem::path& path);

}  // namespace quillvane::os
