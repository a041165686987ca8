// The power-cut file system: live and durable state of every inode, the FUSE operations over them, and
// the cut.
#define FUSE_USE_VERSION 35
#include "powercut_fs.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace quillvane::test {

namespace {

timespec now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

}  // namespace

// Every inode has two states side by side: the file operations change the live one, and only a
// sync copies live to durable. A cut throws the live state away and rebuilds it from the durable
// one.
struct Node {
    bool dir = false;
    // Live.
    std::uint32_t mode = 0;  // permission bits
    timespec mtime{};
    timespec ctime{};
    std::string data;
    std::map<std::string, fuse_ino_t> entries;
    // Number of live entries that name this inode. Reaching 0 does not erase the node, since an
    // open descriptor or a durable entry may still lead to it.
    std::uint32_t nlink = 0;
    std::string name;  // the last name it was given, for the log
    // Durable.
    std::string durable_data;
    // There is no durable ctime: after a cut the ctime is taken from the durable mtime.
    std::uint32_t durable_mode = 0;
    timespec durable_mtime{};
    // Holds only names and inode numbers. Whether a child's content survives depends on that
    // child's own durable fields.
    std::map<std::string, fuse_ino_t> durable_entries;
};

struct PowercutFs::State {
    // Taken by the FUSE operations and by the public methods, because the session loop runs on its
    // own thread while the test reads counters or resets the tree.
    mutable std::mutex lock;
    // Inode numbers are never reused: a number the kernel still holds always means the same inode.
    std::map<fuse_ino_t, Node> nodes;
    fuse_ino_t next_ino = FUSE_ROOT_ID + 1;
    std::map<std::uint64_t, int> handles;  // open file handle -> open flags
    std::uint64_t next_fh = 1;
    long points = 0;
    // The point after which the power goes, counted from 1; 0 means no cut, so the points are only
    // counted.
    long cut_at = 0;
    // Set from the cut until restore or reset. Meanwhile requests that go through node_for fail
    // with EIO.
    bool powered_off = false;
    // Stays set after restore, until the next arm or reset, so the test can ask about the cut at
    // either time.
    bool cut = false;
    pid_t victim = 0;
    bool no_rename_noreplace = false;
    long direct_writes = 0;
    long direct_reads = 0;
    std::vector<std::string> point_log;

    Node* find(fuse_ino_t ino) {
        const auto it = nodes.find(ino);
        return it == nodes.end() ? nullptr : &it->second;
    }

    fuse_ino_t make(bool dir, std::uint32_t mode, const std::string& name) {
        const fuse_ino_t ino = next_ino++;
        Node& n = nodes[ino];
        n.dir = dir;
        // Live and durable mode start out equal. A new file whose folder is synced but which was
        // never synced itself therefore comes back after a cut with this mode and no content.
        n.mode = n.durable_mode = mode & 07777;
        n.mtime = n.ctime = n.durable_mtime = now();
        n.name = name;
        return ino;
    }

    void fill(fuse_ino_t ino, const Node& n, struct stat& st) const {
        st = {};
        st.st_ino = ino;
        st.st_mode = static_cast<mode_t>((n.dir ? S_IFDIR : S_IFREG) | n.mode);
        // A folder reports a fixed 2, whatever its number of subfolders; a file reports its real
        // count of names, so hard links show.
        st.st_nlink = n.dir ? 2 : n.nlink;
        st.st_uid = ::geteuid();
        st.st_gid = ::getegid();
        st.st_size = n.dir ? 4096 : static_cast<off_t>(n.data.size());
        st.st_blksize = 4096;
        // Rounded up to whole 512-byte units, the unit of st_blocks: 1000 bytes give (1000 + 511)
        // / 512 = 2.
        st.st_blocks = (st.st_size + 511) / 512;
        st.st_mtim = st.st_atim = n.mtime;
        st.st_ctim = n.ctime;
    }

    // Counts one durability point; the cut comes right after the point armed for it.
    void point(const std::string& what) {
        // The caller holds the lock and has already applied its change, so the change that is
        // counted is in place before the power goes.
        ++points;
        point_log.push_back(what);
        // With cut_at = 3 the third call gets here with points == 3 and turns the power off. The
        // victim is killed before the operation sends its reply, and whatever it still had under
        // way meets EIO.
        if (cut_at > 0 && points == cut_at) {
            powered_off = true;
            cut = true;
            if (victim > 0) {
                ::kill(victim, SIGKILL);
            }
        }
    }

    void add_entry(Node& parent, const std::string& name, fuse_ino_t ino) {
        // The name must be free or already dropped: overwriting an entry here would leave the old
        // inode's link count one too high.
        parent.entries[name] = ino;
        nodes[ino].nlink += 1;
        parent.mtime = parent.ctime = now();
    }

    void drop_entry(Node& parent, const std::string& name) {
        // The name must exist, as the iterator is used unchecked; callers look it up first.
        const auto it = parent.entries.find(name);
        Node& n = nodes[it->second];
        n.nlink -= 1;
        n.ctime = now();
        parent.entries.erase(it);
        parent.mtime = parent.ctime = now();
    }

    // Live := durable, for everything reachable from the root through durable entries.
    void bring_up_survivors() {
        // Every node is emptied first, including those that no durable entry reaches. These stay
        // in the map with no links and no content, so a number the kernel still holds finds
        // nothing of the lost state.
        for (auto& [ino, n] : nodes) {
            n.entries.clear();
            n.data.clear();
            n.nlink = 0;
        }
        // Guards against handling an inode twice when it has several durable names.
        std::set<fuse_ino_t> seen{FUSE_ROOT_ID};
        std::vector<fuse_ino_t> todo{FUSE_ROOT_ID};
        while (!todo.empty()) {
            Node& d = nodes[todo.back()];
            todo.pop_back();
            d.entries = d.durable_entries;
            d.mode = d.durable_mode;
            d.mtime = d.ctime = d.durable_mtime;
            for (const auto& [name, ino] : d.entries) {
                Node& n = nodes[ino];
                // Counted before the check for a repeat: a file that was linked under a second
                // name but not yet unlinked from the first comes back with nlink 2, while its
                // content is copied once.
                n.nlink += 1;
                if (!seen.insert(ino).second) {
                    continue;
                }
                if (n.dir) {
                    todo.push_back(ino);
                } else {
                    n.data = n.durable_data;
                    n.mode = n.durable_mode;
                    n.mtime = n.ctime = n.durable_mtime;
                }
            }
        }
        handles.clear();
        powered_off = false;
    }
};

namespace {

using State = PowercutFs::State;

State& state_of(fuse_req_t req) {
    // The pointer is the user data given to fuse_session_new in the constructor.
    return *static_cast<State*>(fuse_req_userdata(req));
}

void reply_entry(fuse_req_t req, const State& s, fuse_ino_t ino) {
    fuse_entry_param e{};
    e.ino = ino;
    e.generation = 1;
    s.fill(ino, s.nodes.at(ino), e.attr);
    // Zero timeouts make the kernel ask again each time. Reset and restore change the tree behind
    // its back, so cached names or attributes would show a state that is gone.
    e.attr_timeout = 0.0;
    e.entry_timeout = 0.0;
    fuse_reply_entry(req, &e);
}

// The node of a request, or null once the request has had its error: the power is off, or there is
// no such node.
Node* node_for(fuse_req_t req, State& s, fuse_ino_t ino) {
    // The lock must be held. The power is checked first, so after a cut even a missing inode gives
    // EIO and not ENOENT.
    Node* n = s.powered_off ? nullptr : s.find(ino);
    if (n == nullptr) {
        fuse_reply_err(req, s.powered_off ? EIO : ENOENT);
    }
    return n;
}

// The same for a folder.
Node* folder_for(fuse_req_t req, State& s, fuse_ino_t ino) {
    Node* n = node_for(req, s, ino);
    if (n != nullptr && !n->dir) {
        // Every request must be answered exactly once. Null tells the caller that the error has
        // gone out and that it must return without another reply.
        fuse_reply_err(req, ENOTDIR);
        return nullptr;
    }
    return n;
}

void op_init(void*, struct fuse_conn_info* conn) {
    // Plain write-through: every write reaches this file system before the call returns.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (Node* p = folder_for(req, s, parent)) {
        const auto it = p->entries.find(name);
        if (it == p->entries.end()) {
            fuse_reply_err(req, ENOENT);
        } else {
            reply_entry(req, s, it->second);
        }
    }
}

void op_forget(fuse_req_t req, fuse_ino_t, uint64_t) {
    // Nothing is freed when the kernel forgets an inode: nodes live until reset, because a durable
    // entry may still need one that has no live name.
    fuse_reply_none(req);
}

void reply_attr(fuse_req_t req, const State& s, fuse_ino_t ino, const Node& n) {
    struct stat st {};
    s.fill(ino, n, st);
    fuse_reply_attr(req, &st, 0.0);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (const Node* n = node_for(req, s, ino)) {
        reply_attr(req, s, ino, *n);
    }
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, struct fuse_file_info*) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    Node* n = node_for(req, s, ino);
    if (n == nullptr) {
        return;
    }
    // Changes here are live only and count no point; a cut brings back the old mode and times
    // unless a sync follows.
    if ((to_set & FUSE_SET_ATTR_MODE) != 0) {
        n->mode = attr->st_mode & 07777;
    }
    if ((to_set & FUSE_SET_ATTR_SIZE) != 0 && !n->dir) {
        // Growing fills with zero bytes, as truncate must; the durable content keeps its old
        // length until the next sync.
        n->data.resize(static_cast<std::size_t>(attr->st_size));
        n->mtime = now();
    }
    // When both time flags are set, the current time wins over the one passed in.
    if ((to_set & FUSE_SET_ATTR_MTIME_NOW) != 0) {
        n->mtime = now();
    } else if ((to_set & FUSE_SET_ATTR_MTIME) != 0) {
        n->mtime = attr->st_mtim;
    }
    n->ctime = now();
    reply_attr(req, s, ino, *n);
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (Node* p = folder_for(req, s, parent)) {
        if (p->entries.count(name) != 0) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        const fuse_ino_t ino = s.make(true, mode, name);
        // The new folder has no durable entry in its parent yet. Until the parent is synced, a cut
        // makes it unreachable together with everything synced inside it.
        s.add_entry(*p, name, ino);
        reply_entry(req, s, ino);
    }
}

// A new handle on an open file. The kernel's cached pages of the file are dropped at every open: after
// a cut they are stale.
void new_handle(State& s, struct fuse_file_info* fi) {
    fi->fh = s.next_fh++;
    s.handles[fi->fh] = fi->flags;
    fi->keep_cache = 0;
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    Node* p = folder_for(req, s, parent);
    if (p == nullptr) {
        return;
    }
    fuse_ino_t ino = 0;
    if (const auto it = p->entries.find(name); it != p->entries.end()) {
        // O_EXCL must fail on an existing name; without it the existing inode is opened and keeps
        // its mode.
        if ((fi->flags & O_EXCL) != 0) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        ino = it->second;
        if ((fi->flags & O_TRUNC) != 0) {
            s.nodes[ino].data.clear();
        }
    } else {
        ino = s.make(false, mode, name);
        s.add_entry(*p, name, ino);
    }
    new_handle(s, fi);
    // The two timeouts stay zero from the initialisation, for the same reason as in reply_entry.
    fuse_entry_param e{};
    e.ino = ino;
    e.generation = 1;
    s.fill(ino, s.nodes.at(ino), e.attr);
    fuse_reply_create(req, &e, fi);
}

void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (Node* n = node_for(req, s, ino)) {
        if ((fi->flags & O_TRUNC) != 0) {
            // Only the live content goes. A cut before the next sync brings the old content back.
            n->data.clear();
            n->mtime = n->ctime = now();
        }
        new_handle(s, fi);
        fuse_reply_open(req, fi);
    }
}

void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (const Node* n = node_for(req, s, ino)) {
        if ((fi->flags & O_DIRECT) != 0) {
            ++s.direct_reads;
        }
        // An offset beyond the end is pulled back to the end and gives an empty read. For a
        // 10-byte file, offset 8 and size 4096 give from = 8 and len = 2.
        const auto from = std::min(n->data.size(), static_cast<std::size_t>(off));
        const auto len = std::min(size, n->data.size() - from);
        fuse_reply_buf(req, n->data.data() + from, len);
    }
}

// Copies `size` bytes to `at` in `data`, which grows as needed.
void place(std::string& data, std::size_t at, const char* buf, std::size_t size) {
    if (data.size() < at + size) {
        data.resize(at + size);
    }
    std::memcpy(data.data() + at, buf, size);
}

void op_write(fuse_req_t req, fuse_ino_t ino, const char* buf, size_t size, off_t off,
              struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    Node* n = node_for(req, s, ino);
    if (n == nullptr) {
        return;
    }
    const auto at = static_cast<std::size_t>(off);
    place(n->data, at, buf, size);
    n->mtime = n->ctime = now();
    // The flags of the descriptor as they are now (fcntl included), with the write's own sync bits.
    if ((fi->flags & O_DIRECT) != 0) {
        ++s.direct_writes;
    }
    // O_SYNC contains the O_DSYNC bit on Linux, so this test catches both, and the comparison with
    // the whole of O_SYNC below picks out the stronger one, which also makes mode and mtime
    // durable.
    if ((fi->flags & O_DSYNC) != 0) {
        // Only this write's range becomes durable. After an unsynced write of 4096 bytes at 0 and
        // a synced one of 4096 at 4096, the durable file has 8192 bytes whose first half is zeros.
        place(n->durable_data, at, buf, size);
        if ((fi->flags & O_SYNC) == O_SYNC) {
            n->durable_mode = n->mode;
            n->durable_mtime = n->mtime;
        }
        s.point("synced-write " + n->name);
    }
    fuse_reply_write(req, size);
}

void op_flush(fuse_req_t req, fuse_ino_t, struct fuse_file_info*) {
    // Closing a descriptor makes nothing durable and is no point; the writes have already arrived
    // through op_write.
    fuse_reply_err(req, 0);
}

void op_release(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    s.handles.erase(fi->fh);
    fuse_reply_err(req, 0);
}

void op_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, struct fuse_file_info*) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (Node* n = node_for(req, s, ino)) {
        // The whole file becomes durable, whichever descriptor wrote it, but not its name: without
        // a sync of the folder a new file is still lost in a cut.
        n->durable_data = n->data;
        // fdatasync leaves the durable mode and mtime as they were, so a chmod followed by
        // fdatasync alone is undone by a cut.
        if (datasync == 0) {
            n->durable_mode = n->mode;
            n->durable_mtime = n->mtime;
        }
        s.point(std::string(datasync != 0 ? "fdatasync " : "fsync ") + n->name);
        fuse_reply_err(req, 0);
    }
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (folder_for(req, s, ino) != nullptr) {
        fi->fh = 0;
        fuse_reply_open(req, fi);
    }
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info*) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    const Node* d = folder_for(req, s, ino);
    if (d == nullptr) {
        return;
    }
    // The offset is a position in this list: 0 is the first entry, and each entry carries i + 1 as
    // the place to go on from. An offset at the end gives an empty reply, which ends the listing.
    std::vector<std::pair<std::string, fuse_ino_t>> list{{".", ino}, {"..", FUSE_ROOT_ID}};
    list.insert(list.end(), d->entries.begin(), d->entries.end());
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(off); i < list.size(); ++i) {
        struct stat st {};
        st.st_ino = list[i].second;
        st.st_mode = s.nodes[list[i].second].dir ? S_IFDIR : S_IFREG;
        const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used, list[i].first.c_str(),
                                                   &st, static_cast<off_t>(i + 1));
        // fuse_add_direntry returns the size it needs even when the entry does not fit and was not
        // added. That entry is then left for the next call.
        if (need > size - used) {
            break;
        }
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info*) {
    fuse_reply_err(req, 0);
}

void op_fsyncdir(fuse_req_t req, fuse_ino_t ino, int, struct fuse_file_info*) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    if (Node* d = folder_for(req, s, ino)) {
        // The whole listing becomes durable at once, with additions and removals, but no child is
        // synced. A file created and never synced comes back empty under its name.
        d->durable_entries = d->entries;
        d->durable_mode = d->mode;
        d->durable_mtime = d->mtime;
        s.point("fsync-folder " + d->name);
        fuse_reply_err(req, 0);
    }
}

// Why `name` cannot be removed as a folder (`dir`) or a file from `p`; 0 when it can.
int removal_error(State& s, const Node& p, const std::string& name, bool dir) {
    const auto it = p.entries.find(name);
    if (it == p.entries.end()) {
        return ENOENT;
    }
    const Node& n = s.nodes[it->second];
    if (n.dir != dir) {
        return dir ? ENOTDIR : EISDIR;
    }
    return dir && !n.entries.empty() ? ENOTEMPTY : 0;
}

void remove_common(fuse_req_t req, fuse_ino_t parent, const char* name, bool dir) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    Node* p = folder_for(req, s, parent);
    if (p == nullptr) {
        return;
    }
    // Checked before anything changes, so a refused removal leaves the tree as it was and counts
    // no point.
    if (const int err = removal_error(s, *p, name, dir)) {
        fuse_reply_err(req, err);
        return;
    }
    s.drop_entry(*p, name);
    // A removal is a point although it is not durable yet: cut here, the durable entry in the
    // folder brings the file back. The root has an empty name, so the log shows its entries as
    // "/name".
    s.point(std::string(dir ? "rmdir " : "unlink ") + p->name + "/" + name);
    fuse_reply_err(req, 0);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    remove_common(req, parent, name, false);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    remove_common(req, parent, name, true);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
               unsigned int flags) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    // With the power off this check is skipped, so that folder_for answers EIO. EINVAL would tell
    // the program that the flag is unsupported, not that the disk is gone.
    if (!s.powered_off && ((flags & ~RENAME_NOREPLACE) != 0 || (flags != 0 && s.no_rename_noreplace))) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    Node* from = folder_for(req, s, parent);
    // The second folder is looked up only if the first was found; otherwise one request would get
    // two error replies.
    Node* to = from != nullptr ? folder_for(req, s, newparent) : nullptr;
    if (to == nullptr) {
        return;
    }
    const auto src = from->entries.find(name);
    if (src == from->entries.end()) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    const fuse_ino_t ino = src->second;
    if (const auto dst = to->entries.find(newname); dst != to->entries.end()) {
        if ((flags & RENAME_NOREPLACE) != 0) {
            fuse_reply_err(req, EEXIST);
            return;
        }
        if (dst->second == ino) {
            // Two names of one file: nothing changes.
            fuse_reply_err(req, 0);
            return;
        }
        const int err = removal_error(s, *to, newname, s.nodes[ino].dir);
        if (err != 0) {
            // A folder onto a file: ENOTDIR; a file onto a folder: EISDIR; onto a full folder: ENOTEMPTY.
            fuse_reply_err(req, err);
            return;
        }
        // The replaced file loses its live name only. Until the target folder is synced, a cut
        // brings it back.
        s.drop_entry(*to, newname);
    }
    // Between different folders, the two syncs decide what a cut leaves: target folder only, and
    // both names survive; source folder only, and neither does; none, and the file is back under
    // its old name.
    s.add_entry(*to, newname, ino);
    s.drop_entry(*from, name);
    s.nodes[ino].name = newname;
    s.point("rename " + from->name + "/" + name + " -> " + to->name + "/" + newname);
    fuse_reply_err(req, 0);
}

void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
    State& s = state_of(req);
    std::lock_guard guard(s.lock);
    Node* p = folder_for(req, s, newparent);
    // Looked up only when the folder was found, so that one request gets one reply.
    Node* n = p != nullptr ? node_for(req, s, ino) : nullptr;
    if (n == nullptr) {
        return;
    }
    if (n->dir || p->entries.count(newname) != 0) {
        fuse_reply_err(req, n->dir ? EPERM : EEXIST);
        return;
    }
    s.add_entry(*p, newname, ino);
    n->ctime = now();
    // The new name is live only; it survives a cut once its folder has been synced.
    s.point("link " + n->name + " -> " + p->name + "/" + newname);
    reply_entry(req, s, ino);
}

void op_statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    st.f_bsize = st.f_frsize = 4096;
    // Fixed figures: 2^20 blocks of 4096 bytes, 4 GiB, reported as wholly free however much is
    // stored, so that a check for free space passes for small trees.
    st.f_blocks = st.f_bfree = st.f_bavail = 1 << 20;
    st.f_files = st.f_ffree = 1 << 20;
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
}

fuse_lowlevel_ops make_ops() {
    // Operations not set here stay null, and libfuse answers those requests itself.
    fuse_lowlevel_ops ops{};
    ops.init = op_init;
    ops.lookup = op_lookup;
    ops.forget = op_forget;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.mkdir = op_mkdir;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.link = op_link;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.fsyncdir = op_fsyncdir;
    ops.statfs = op_statfs;
    ops.create = op_create;
    return ops;
}

}  // namespace

PowercutFs::PowercutFs(std::filesystem::path mountpoint)
    : mountpoint_(std::move(mountpoint)), state_(std::make_unique<State>()) {
    // The root is built before any early return, so reset and files work on the state even when
    // nothing could be mounted. Its number is the fixed one with which the kernel starts every
    // path.
    Node& root = state_->nodes[FUSE_ROOT_ID];
    root.dir = true;
    root.mode = root.durable_mode = 0755;
    root.mtime = root.ctime = root.durable_mtime = now();
    root.nlink = 1;
    // From here on each failure leaves a reason and mounted_ false, so the tests can be skipped
    // instead of failing and the destructor has nothing to undo.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "/dev/fuse is not usable here (" + std::string(std::strerror(errno)) + ")";
        return;
    }
    if (::geteuid() != 0) {
        reason_ = "mounting the test file system needs root";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(mountpoint_, ec);
    const char* argv[] = {"quillvane-powercut", "-o", "default_permissions,fsname=quillvane-powercut"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    const fuse_lowlevel_ops ops = make_ops();
    // The session keeps the bare pointer to the state, so the state must outlive the loop thread;
    // the destructor joins that thread before the members go.
    session_ = fuse_session_new(&args, &ops, sizeof(ops), state_.get());
    fuse_opt_free_args(&args);
    if (session_ == nullptr) {
        reason_ = "fuse_session_new failed";
        return;
    }
    if (fuse_session_mount(session_, mountpoint_.c_str()) != 0) {
        reason_ = "the FUSE mount failed (no FUSE in this kernel, or not allowed here)";
        fuse_session_destroy(session_);
        session_ = nullptr;
        return;
    }
    mounted_ = true;
    // This loop handles one request at a time. Until it runs, an access to the mountpoint would
    // wait for an answer.
    loop_ = std::thread([s = session_] { fuse_session_loop(s); });
}

PowercutFs::~PowercutFs() {
    if (!mounted_) {
        return;
    }
    // Sets only a flag that the loop looks at between requests; a loop blocked in a read needs the
    // unmount below to see it.
    fuse_session_exit(session_);
    // A lazy unmount: the kernel ends the connection once nothing uses the mount, which wakes the loop.
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
    // Must come before the session is destroyed, as the loop is still using it.
    loop_.join();
    // The connection is gone by now: this only closes the device and frees what the mount kept.
    fuse_session_unmount(session_);
    fuse_session_destroy(session_);
}

// No job should be running: its inodes are erased here. The inode and handle counters go on from
// where they were, and the setting for RENAME_NOREPLACE is kept.
void PowercutFs::reset(const TreeFiles& files) {
    std::lock_guard guard(state_->lock);
    State& s = *state_;
    for (auto it = s.nodes.begin(); it != s.nodes.end();) {
        it = it->first == FUSE_ROOT_ID ? std::next(it) : s.nodes.erase(it);
    }
    Node& root = s.nodes[FUSE_ROOT_ID];
    root.entries.clear();
    s.handles.clear();
    for (const auto& [rel, content] : files) {
        fuse_ino_t dir = FUSE_ROOT_ID;
        const std::filesystem::path path(rel);
        std::string built;
        for (auto part = path.begin(); part != path.end(); ++part) {
            const std::string name = part->string();
            built += (built.empty() ? "" : "/") + name;
            const bool last = std::next(part) == path.end();
            Node& parent = s.nodes[dir];
            const auto found = parent.entries.find(name);
            // 0 serves as "not there yet", since numbers given out start above the root's.
            fuse_ino_t ino = found != parent.entries.end() ? found->second : 0;
            if (ino == 0) {
                // For "a/b/c.txt" this makes the folders "a" and "a/b" with 0755 and the file with
                // 0600, each named by its path so far. A second file under "a/b" finds both
                // folders and makes only itself.
                ino = s.make(!last, last ? 0600 : 0755, built);
                s.add_entry(s.nodes[dir], name, ino);
            }
            if (last) {
                s.nodes[ino].data = content;
            }
            dir = ino;
        }
    }
    // The start tree counts as fully on disk, so whatever a cut takes away was changed by the job.
    for (auto& [ino, n] : s.nodes) {
        n.durable_data = n.data;
        n.durable_entries = n.entries;
        n.durable_mode = n.mode;
        n.durable_mtime = n.mtime;
    }
    s.points = 0;
    s.direct_writes = 0;
    s.direct_reads = 0;
    s.cut_at = 0;
    s.cut = false;
    s.powered_off = false;
    s.victim = 0;
    s.point_log.clear();
}

TreeFiles PowercutFs::files() const {
    std::lock_guard guard(state_->lock);
    TreeFiles out;
    std::vector<std::pair<std::string, fuse_ino_t>> todo{{"", FUSE_ROOT_ID}};
    while (!todo.empty()) {
        // Copied out, not referenced, because pop_back destroys the element.
        const auto [prefix, ino] = todo.back();
        todo.pop_back();
        for (const auto& [name, child] : state_->nodes.at(ino).entries) {
            const Node& n = state_->nodes.at(child);
            const std::string rel = prefix.empty() ? name : prefix + "/" + name;
            if (n.dir) {
                todo.emplace_back(rel, child);
            } else {
                // This is live content, synced or not. A file with two names is listed under both,
                // and an empty folder does not appear.
                out[rel] = n.data;
            }
        }
    }
    return out;
}

void PowercutFs::arm(long cut_at) {
    std::lock_guard guard(state_->lock);
    // Counting starts again from 0, so the next durability point is number 1. The tree is left
    // alone, which lets a job go on from what survived.
    state_->points = 0;
    state_->direct_writes = 0;
    state_->direct_reads = 0;
    state_->cut_at = cut_at;
    state_->cut = false;
    // Cleared so that a cut cannot kill a process of an earlier job; set_victim must therefore
    // come after arm or reset.
    state_->victim = 0;
    state_->point_log.clear();
}

long PowercutFs::direct_writes() const {
    std::lock_guard guard(state_->lock);
    return state_->direct_writes;
}

long PowercutFs::direct_reads() const {
    std::lock_guard guard(state_->lock);
    return state_->direct_reads;
}

void PowercutFs::set_victim(pid_t victim) {
    std::lock_guard guard(state_->lock);
    state_->victim = victim;
}

long PowercutFs::points() const {
    std::lock_guard guard(state_->lock);
    return state_->points;
}

std::vector<std::string> PowercutFs::point_log() const {
    std::lock_guard guard(state_->lock);
    // A copy in the order of the points: element k - 1 describes point k since the last arm or
    // reset.
    return state_->point_log;
}

bool PowercutFs::cut_happened() const {
    std::lock_guard guard(state_->lock);
    return state_->cut;
}

void PowercutFs::restore() {
    std::lock_guard guard(state_->lock);
    // Power comes back as part of this, so the mount answers again. Counters, log and the cut flag
    // keep their values for the test to read.
    state_->bring_up_survivors();
    state_->cut_at = 0;
    state_->victim = 0;
}

void PowercutFs::set_no_rename_noreplace(bool on) {
    std::lock_guard guard(state_->lock);
    // When on, a rename with any flag gets EINVAL while a plain rename still works, which drives
    // the program to its way by link and unlink.
    state_->no_rename_noreplace = on;
}

}  // namespace quillvane::test
