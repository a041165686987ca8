// The places --log refuses.
#include "cli/log_target.h"

#include "common/platform.h"
#include "common/text.h"
#include "fs/durable.h"
#include "fs/path_relations.h"
#include "fs/platform.h"
#include "jobs/selection.h"

namespace quillvane::cli {

namespace {

// The same entry under either name: the same resolved path, or (for a second hard link) the same file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::optional<std::filesystem::path> ra = resolved_path(a);
    const std::optional<std::filesystem::path> rb = resolved_path(b);
    if (ra && rb && path_equal(*ra, *rb, HOST_PLATFORM)) {
        return true;
    }
    try {
        const std::optional<os::FileStatus> sa = os::status(a);
        const std::optional<os::FileStatus> sb = os::status(b);
        // An inode of 0 does not count as an identity, so two files that both report 0 are not
        // taken for one.
        return sa && sb && sa->identity.device == sb->identity.device &&
               sa->identity.inode == sb->identity.inode && sa->identity.inode != 0;
    } catch (const std::exception&) {
        // A status that cannot be read counts as a different file, so it does not refuse the log
        // by itself.
        return false;
    }
}

}  // namespace

// Secrets are checked before job files, so a path that is both is reported as the secret.
std::optional<std::string> log_target_conflict(const std::filesystem::path& log, const LogNeighbours& n) {
    for (const std::filesystem::path& secret : n.secrets) {
        if (same_file(log, secret)) {
            return "is the file the secret is read from";
        }
    }
    for (const std::filesystem::path& file : n.job_files) {
        if (same_file(log, file)) {
            return "is a file the job works on";
        }
    }
    const std::optional<std::filesystem::path> resolved = resolved_path(log);
    if (!resolved) {
        return std::nullopt;
    }
    // The log has to pass every folder. With jobs on /data and /data/sub, /data/sub/quillvane.log
    // is the second folder's own log but still lies inside the first, so it is refused;
    // /data/quillvane.log passes both.
    for (const std::filesystem::path& folder : n.job_folders) {
        if (!path_within(*resolved, folder, HOST_PLATFORM)) {
            continue;
        }
        const std::optional<std::filesystem::path> own = resolved_path(folder / "quillvane.log");
        if (own && path_equal(*resolved, *own, HOST_PLATFORM)) {
            continue;
        }
        return "lies inside " + path_display(folder) +
               ": name it quillvane.log in that folder or put it elsewhere";
    }
    return std::nullopt;
}

}  // namespace quillvane::cli
