// Which files of a folder tree a job touches, and in which order.
//
// The walk is lazy and never enters links or junctions; the selection throws out the working folders,
// backups, links, hard-linked files, the program's own files, the loaded key file and the run log, then
// applies the extension filter and sorts by extension and name. What it throws out, other than by the
// filter, it reports with a reason, so that a job can account for every file it left readable.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform.h"
#include "engine/callbacks.h"
#include "jobs/job.h"
#include "jobs/program_paths.h"

namespace quillvane {

// Lower-case extensions with a leading dot; no value means that no filter applies.
using ExtSet = std::set<std::string>;
using ExtFilter = std::optional<ExtSet>;

inline constexpr std::string_view ENC_SUFFIX = ".enc";

// "TXT, *.Pdf  .md .*jpg" gives {.txt, .pdf, .md, .jpg}: leading wildcards and dots are dropped and one
// dot put in front. Text without pieces, or with only "*" and "." pieces, gives the empty set.
ExtSet parse_filters(std::string_view text);

// Glob match of a whole file name: "*" stands for any run of characters, "?" for one character.
// Case-sensitive on POSIX systems, ignoring case on Windows.
bool name_matches(std::string_view name, std::string_view pattern, Platform platform);

// The lazy walk below a folder, depth first in pre-order: each folder's matching entries in listing
// order, then each of its sub-folders in that order. Links, junctions and mount points are yielded
// when they match but never entered. Holds one open listing and the sub-folders still to visit.
class TreeWalk {
  public:
    // A folder (the walk's own folder included) that could not be listed, with the failure: nothing
    // below it is yielded.
    using BranchSkipped = std::function<void(const std::filesystem::path& folder, const std::error_code& ec)>;

    TreeWalk(std::filesystem::path folder, std::string pattern, Platform platform = HOST_PLATFORM);
    TreeWalk(TreeWalk&&) = default;
    TreeWalk& operator=(TreeWalk&&) = default;
    TreeWalk(const TreeWalk&) = delete;  // two copies would share one open listing
    TreeWalk& operator=(const TreeWalk&) = delete;

    // The next matching entry, or no value at the end of the walk.
    std::optional<std::filesystem::path> next();

    // Tells `report` of every folder that cannot be listed, besides the log line.
    void on_branch_skipped(BranchSkipped report) { branch_skipped_ = std::move(report); }

    class iterator {
      public:
        using value_type = std::filesystem::path;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(TreeWalk* walk) : walk_(walk) { ++*this; }
        const std::filesystem::path& operator*() const { return *current_; }
        const std::filesystem::path* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = walk_->next();
            if (!current_) {
                walk_ = nullptr;
            }
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(const iterator& other) const { return walk_ == other.walk_; }

      private:
        TreeWalk* walk_ = nullptr;
        std::optional<std::filesystem::path> current_;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

  private:
    bool open_listing(const std::filesystem::path& dir, bool is_root);
    void branch_failed(const std::filesystem::path& dir, const std::error_code& ec, bool is_root);

    std::filesystem::path root_;
    std::string pattern_;
    Platform platform_;
    bool started_ = false;
    std::optional<std::filesystem::directory_iterator> listing_;
    std::vector<std::filesystem::path> subfolders_;  // of the folder being listed, in listing order
    std::vector<std::filesystem::path> pending_;     // folders still to list; the next one at the back
    BranchSkipped branch_skipped_;
};

// The entries below `folder` whose names match `pattern`, produced one at a time as they are walked.
TreeWalk safe_rglob(const std::filesystem::path& folder, std::string_view pattern,
                    Platform platform = HOST_PLATFORM);

// Some segment of `p` below `root` is exactly ".tmp_secure"; false when `p` is not below `root`.
bool is_in_tmp_secure(const std::filesystem::path& p, const std::filesystem::path& root);
// Some segment of `p` below `root` is "backup" in any letter case; false when `p` is not below `root`.
bool is_in_backup(const std::filesystem::path& p, const std::filesystem::path& root);
// The link count of the entry (links followed) is above 1; false on any failure.
bool has_multiple_hardlinks(const std::filesystem::path& p);

// Every other link of `p` is a "*.tmp" in the working folder of `root` or of `p`'s folder: a publish
// that was interrupted between link and unlink, not a hard link of the user's.
bool extra_links_are_ours(const std::filesystem::path& p, const std::filesystem::path& root);
// Made absolute, "." and ".." removed, links resolved as far as the path exists; no value on failure.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& p);

// The run log "quillvane.log" or one of its rotations "quillvane.log.<digits>", in any letter case.
bool is_run_log_name(std::string_view name);

// Whether the regular file `f` may be encrypted.
bool should_process_for_encrypt(const std::filesystem::path& f, const ExtFilter& exts,
                                const std::optional<std::filesystem::path>& loaded_key_path,
                                const ProgramPaths& program = current_program_paths());

// Whether the regular file `enc` may be decrypted. With a filter set, reads the container's header.
bool should_process_for_decrypt(const std::filesystem::path& enc, const ExtFilter& exts,
                                const ProgramPaths& program = current_program_paths());

// Why an entry that a job meets is left as it is, still readable if it was plaintext. An entry that the
// extension filter leaves out is not skipped: the user asked for that.
enum class SkipReason {
    HardLink,      // a file with more than one name: encrypting one name leaves the others readable
    Link,          // a symbolic link, junction or other reparse point: never followed
    SpecialFile,   // a pipe, socket or device
    PathTooLong,   // longer than the system accepts; for a folder, everything below it
    ProgramFile,   // the program's own files, the loaded key file, the run log
    Backup,        // a "backup" folder in any letter case, reported once for all it holds
    NotContainer,  // ends in ".enc" but does not begin as a container does
    Unreadable,    // could not be examined or listed; for a folder, everything below it
};

// The reason in plain words: "Hard link: the file has more than one name".
std::string_view skip_reason_text(SkipReason reason);

struct SkippedEntry {
    SkipReason reason = SkipReason::Unreadable;
    std::filesystem::path path;  // as the walk gave it: starts with the job folder as given
    std::string detail;          // which of the program's files it is, or the system's failure text

    bool operator==(const SkippedEntry&) const = default;
};

// The files a job takes, in processing order, and what it leaves alone with why, in walk order.
struct Selection {
    std::vector<std::filesystem::path> files;
    std::vector<SkippedEntry> skipped;
};

// The files of a job below `folder` and the entries it skips; the files as collect_files gives them.
// Working folders are never reported: they hold only the system's own temporaries.
Selection select_files(Job job, const std::filesystem::path& folder, const ExtFilter& exts,
                       const std::optional<std::filesystem::path>& loaded_key_path,
                       bool exclude_backup = true, const ProgramPaths& program = current_program_paths(),
                       const CancelCallback& cancel_cb = {});

// The files of a job below `folder`, sorted by (lower-cased suffix, lower-cased name), stable. With
// `cancel_cb`, polled at every entry of the walk, a cancel ends it with CancelledError.
std::vector<std::filesystem::path> collect_files(Job job, const std::filesystem::path& folder,
                                                 const ExtFilter& exts,
                                                 const std::optional<std::filesystem::path>& loaded_key_path,
                                                 bool exclude_backup = true,
                                                 const ProgramPaths& program = current_program_paths(),
                                                 const CancelCallback& cancel_cb = {});
// The same with the job given as its text; FormatError for a text other than "encrypt" or "decrypt".
std::vector<std::filesystem::path> collect_files(std::string_view job, const std::filesystem::path& folder,
                                                 const ExtFilter& exts,
                                                 const std::optional<std::filesystem::path>& loaded_key_path,
                                                 bool exclude_backup = true,
                                                 const ProgramPaths& program = current_program_paths());

// What a job over the folder of `file` would do with `file`: the same tests, one entry, no walk. At
// most one file, or at most one skipped entry.
Selection examine_single_file(Job job, const std::filesystem::path& file, const ExtFilter& exts,
                              const std::optional<std::filesystem::path>& loaded_key_path,
                              const ProgramPaths& program = current_program_paths());
// Whether examine_single_file takes `file`.
bool select_single_file(Job job, const std::filesystem::path& file, const ExtFilter& exts,
                        const std::optional<std::filesystem::path>& loaded_key_path,
                        const ProgramPaths& program = current_program_paths());

// Sorts selected paths by (lower-cased suffix, lower-cased name), comparing by code point; stable.
void sort_selection(std::vector<std::filesystem::path>& files);

}  // namespace quillvane
