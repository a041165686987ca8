// A power-cut test file system: a FUSE file system, served in this process, that applies every change
// at once as any file system does, while it remembers which changes are durable, so that a "cut" can
// drop every change that is not and present what survives.
//
// The model (strict POSIX, stricter than ext4, so what survives it survives the common file systems):
//  - A file's data (content and size) become durable when fsync or fdatasync of that file returns;
//    fsync also makes its permission bits and modification time durable, fdatasync does not.
//  - A write on a descriptor with O_SYNC or O_DSYNC makes the bytes of that write (and the size they
//    reach) durable when it returns: that is what POSIX promises for it.
//  - A write with O_DIRECT is not durable by itself. It bypasses the cache of the OS but not a disk's
//    volatile cache, and commits neither the file's size nor its block allocation; POSIX promises
//    nothing for it, and every file system that takes it still needs fsync for durability.
//  - A folder's entries (create, mkdir, link, rename in or out, unlink, rmdir) become durable, all of
//    them at once, when fsync of that folder returns. A rename between folders is two changes: the new
//    name is durable with the target folder's fsync, the removal of the old one with the source's.
//  - A file's fsync does not make its name durable, nor a folder's fsync its files' data: a name made
//    durable before the data gives the file its last durable content (empty if it never had any).
//  - The cut: what survives is the tree of durable entries reachable from the root, each file with its
//    durable content, mode and time, each with as many links as durable entries name it. Inode numbers
//    and the device stay as they were, as on a disk after a reboot (one mount serves a whole test).
//
// Durability points, counted from the moment a test arms the file system: the return of fsync,
// fdatasync, a folder's fsync and a synced write, and of every rename, link, unlink and rmdir (logged as
// "fsync", "fdatasync", "fsync-folder", "synced-write", "rename", "link", "unlink", "rmdir"). Armed
// with a point k, the file system kills the job's process right after the k-th point, answers EIO to
// everything after it (the power is off) until restore() brings the surviving state up.
//
// The live state is held in memory, not passed to a backing folder: the surviving state must come back
// with the inode numbers it had (the journal of an interrupted job compares them), which no rebuild of
// a backing folder would give.
//
// Needs /dev/fuse and root (for the mount); available() is false otherwise, with the reason in
// unavailable_reason(). Every reply carries zero cache times, so the kernel asks again after a cut.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct fuse_session;

namespace quillvane::test {

using TreeFiles = std::map<std::string, std::string>;  // relative path -> content

class PowercutFs {
  public:
    struct State;

    explicit PowercutFs(std::filesystem::path mountpoint);
    ~PowercutFs();
    PowercutFs(const PowercutFs&) = delete;
    PowercutFs& operator=(const PowercutFs&) = delete;

    bool available() const { return mounted_; }
    const std::string& unavailable_reason() const { return reason_; }
    const std::filesystem::path& mountpoint() const { return mountpoint_; }

    // Replaces the whole tree with `files` (folders made as their paths need), all of it durable, and
    // disarms.
    void reset(const TreeFiles& files);
    // The live tree's files, by relative path.
    TreeFiles files() const;

    // Counts durability points from zero; with `cut_at` > 0, cuts after that point, killing `victim`
    // (when not 0) with SIGKILL.
    void arm(long cut_at);
    void set_victim(pid_t victim);
    // Points counted since arm(), and one line per point ("fsync <path>", "rename <from> -> <to>").
    long points() const;
    std::vector<std::string> point_log() const;
    bool cut_happened() const;
    // Writes and reads since arm() on a descriptor with O_DIRECT (which FUSE passes on, fcntl
    // included).
    long direct_writes() const;
    long direct_reads() const;
    // Brings up what survived the cut and powers the file system on again.
    void restore();

    // Whether a rename that must not replace (RENAME_NOREPLACE) is refused with EINVAL, as on file
    // systems without it: the caller then publishes by link + unlink.
    void set_no_rename_noreplace(bool on);

  private:
    std::filesystem::path mountpoint_;
    std::unique_ptr<State> state_;
    ::fuse_session* session_ = nullptr;
    std::thread loop_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace quillvane::test
