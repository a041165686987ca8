// Intent records and their recovery.
#include "fs/intent_journal.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"
#include "fs/durable.h"
#include "fs/file.h"
#include "fs/random_id.h"
#include "fs/working_folder.h"

namespace quillvane {

namespace {

// "QVINTENT" and a format version, then two identities (input, output) as 4 little-endian 64-bit
// numbers each, then the input's and the output's name, each a 32-bit length and its bytes.
constexpr std::string_view MAGIC = "QVINTENT\x01";
// Bounds what read_intent allocates. The magic and the two identities take 9 + 64 bytes, so nearly
// all of this is room for the two names.
constexpr std::size_t MAX_RECORD_BYTES = 64 * 1024;

// Shifting fixes the byte order whatever the machine's: 0x0102 is written as 02 01 and six zero
// bytes.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// The order of the fields is the format: RecordReader::identity reads them back in this same
// order. A negative mtime_ns wraps to a large unsigned number here and is cast back there.
void put_identity(std::vector<std::uint8_t>& out, const os::FileIdentity& id) {
    put_u64(out, id.device);
    put_u64(out, id.inode);
    put_u64(out, id.size);
    put_u64(out, static_cast<std::uint64_t>(id.mtime_ns));
}

// The name goes in as UTF-8 behind a 4-byte length: "a.txt" takes 9 bytes, 05 00 00 00 and then
// the five letters.
void put_name(std::vector<std::uint8_t>& out, const std::filesystem::path& name) {
    const std::string bytes = path_utf8(name);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads the fields back in order; any shortfall makes the whole record unreadable.
class RecordReader {
  public:
    explicit RecordReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool take(std::size_t n, std::span<const std::uint8_t>& out) {
        // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could for a
        // huge n. On failure nothing is consumed.
        if (data_.size() - pos_ < n) {
            return false;
        }
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    bool u64(std::uint64_t& v) {
        std::span<const std::uint8_t> b;
        if (!take(8, b)) {
            return false;
        }
        v = 0;
        // Goes from the last byte to the first, undoing put_u64: each step shifts what it has up
        // by 8 bits, and the byte stored first ends up lowest.
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | b[static_cast<std::size_t>(i)];
        }
        return true;
    }
    bool identity(os::FileIdentity& id) {
        std::uint64_t mtime = 0;
        if (!u64(id.device) || !u64(id.inode) || !u64(id.size) || !u64(mtime)) {
            return false;
        }
        id.mtime_ns = static_cast<std::int64_t>(mtime);
        return true;
    }
    // A plain file name: not empty, no separator, not "." or "..".
    bool name(std::filesystem::path& out) {
        std::span<const std::uint8_t> len_bytes;
        if (!take(4, len_bytes)) {
            return false;
        }
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) {
            n = (n << 8) | len_bytes[static_cast<std::size_t>(i)];
        }
        std::span<const std::uint8_t> b;
        // The length comes from the file, so take() checks it against the bytes that remain before
        // any string is built from it.
        if (n == 0 || !take(n, b)) {
            return false;
        }
        const std::string text(b.begin(), b.end());
        // A separator would let folder / name lead out of the record's folder. On Windows the
        // colon is barred too, since it introduces a drive or an alternate stream. An embedded NUL
        // would cut the name short in system calls.
        if (text == "." || text == ".." || text.find_first_of(IS_WIN ? "/\\:" : "/") != std::string::npos ||
            text.find('\0') != std::string::npos) {
            return false;
        }
        out = path_from_utf8(text);
        return true;
    }
    // Lets read_intent refuse a record with bytes left over after the last field.
    bool at_end() const { return pos_ == data_.size(); }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// The suffix must end the name and have something before it: "ab.intent" is a record, while
// ".intent" alone and the unfinished "ab.intent.tmp" are not.
bool is_record_name(const std::filesystem::path& entry) {
    const std::string name = file_name_utf8(entry);
    return name.size() > INTENT_SUFFIX.size() &&
           name.compare(name.size() - INTENT_SUFFIX.size(), INTENT_SUFFIX.size(), INTENT_SUFFIX) == 0;
}

// The leftovers of the hand-overs of the running job.
struct Leftovers {
    std::mutex lock;
    JournalLeftovers notes;
};

// One instance for the process, made on first use. drop_intent adds to it and
// take_journal_leftovers empties it, both under its lock.
Leftovers& leftovers() {
    static Leftovers l;
    return l;
}

// Settles one trusted record, which may then be dropped; in Report mode only tells what it would do.
// IoError when it cannot be settled now.
void settle(const Intent& intent, RecoveryMode mode, RecoveryReport& report) {
    const bool act = mode == RecoveryMode::Act;
    const std::filesystem::path input = intent.input();
    const std::filesystem::path output = intent.output();
    const std::optional<os::FileStatus> out_st = os::link_status(output);
    // The name alone proves nothing, as another file may have taken it. Only a regular file with
    // the recorded identity shows that the rename took place, and without that the input must not
    // be touched.
    const bool published =
        out_st && out_st->type == os::FileType::Regular && out_st->identity == intent.output_identity;
    const std::optional<os::FileStatus> in_st = os::link_status(input);
    // What was done, or (reporting) what a recovery would do.
    const auto tell = [&](const std::string& what) {
        const std::string text = (act ? "Recovered an interrupted job: " : "Interrupted job found: ") + what;
        report.actions.push_back(text);
        log_info("%s", text);
    };
    if (!published) {
        // The output never got its name: its temporary is tidied with the working folder.
        tell(path_display(input) + " was not replaced and is kept");
        return;
    }
    // The output is in place and the input's name is free, so the interrupted job had got past the
    // removal. Only the record is left to drop.
    if (!in_st) {
        tell(path_display(input) + " had already been replaced by " + path_display(output));
        return;
    }
    // Returning normally counts as settled, so in Act mode the caller drops the record and both
    // files stay. For example, an input recorded with size 100 and now 120 is kept.
    if (in_st->identity != intent.input_identity) {
        const std::string text = "Input changed while it was processed; kept: " + path_display(input);
        report.warnings.push_back(text);
        log_warning("%s", text);
        return;
    }
    if (!act) {
        tell(path_display(input) + " would be removed, replaced by " + path_display(output));
        return;
    }
    // The output was fsynced before its rename; the rename itself is made durable before the input goes.
    os::fsync_folder(intent.folder);
    // Moving frees the input's name in one step, and the bytes are deleted only afterwards. If
    // this or either folder sync throws, the record is kept for a later recovery.
    const std::filesystem::path moved = move_into_tmp_secure(input, intent.folder);
    // The record is dropped after this: the removal must be durable first.
    os::fsync_folder(intent.folder);
    try {
        // A failure here does not unsettle the record: the input's name is already free on disk,
        // and what remains is a temporary in the working folder.
        remove_from_tmp_secure(moved);
    } catch (const IoError& e) {
        log_debug("Not deleted yet (the working folder is tidied later): %s (%s)", moved, e);
    }
    tell("removed " + path_display(input) + ", replaced by " + path_display(output));
}

// A regular file of the user's, or absent; the reason otherwise.
std::optional<std::string> check_entry(const std::optional<os::FileStatus>& st,
                                       const std::filesystem::path& p, const char* role) {
    // An absent entry is no objection: settle() has an outcome for a missing input and for a
    // missing output.
    if (!st) {
        return std::nullopt;
    }
    if (st->type != os::FileType::Regular) {
        return std::string(role) + " is not a regular file";
    }
    if (!os::owned_by_current_user(p)) {
        return std::string(role) + " belongs to another user";
    }
    return std::nullopt;
}

}  // namespace

// The fields are written in the order read_intent takes them. The intent's folder is not stored:
// the reader supplies it from where the record was found.
std::filesystem::path write_intent(const Intent& intent) {
    std::vector<std::uint8_t> bytes(MAGIC.begin(), MAGIC.end());
    put_identity(bytes, intent.input_identity);
    put_identity(bytes, intent.output_identity);
    put_name(bytes, intent.input_name);
    put_name(bytes, intent.output_name);

    const std::filesystem::path folder = ensure_tmp_secure_dir(intent.folder);
    const std::string id = random_hex_id();
    const std::filesystem::path record = folder / (id + std::string(INTENT_SUFFIX));
    // Until it is published the record has a name ending in ".tmp", which intent_records passes
    // over, so a recovery does not meet a half-written one.
    DurableOutput out(folder / (id + std::string(INTENT_SUFFIX) + ".tmp"));
    out.write(bytes);
    // The checked folder sync makes the record durable before its path is returned. The caller
    // must have that before it renames the output, or a crash could leave both files with no note
    // of the hand-over.
    if (!out.publish_no_replace(record, FolderSync::Checked)) {
        throw IoError("Journal record name taken: " + path_utf8(record));
    }
    return record;
}

std::optional<Intent> read_intent(const std::filesystem::path& record, const std::filesystem::path& folder) {
    std::vector<std::uint8_t> data;
    try {
        File f = File::open_read(record);
        const std::uint64_t size = f.size();
        // Checked before the buffer is sized, so a huge file under a record's name costs no
        // memory.
        if (size > MAX_RECORD_BYTES) {
            return std::nullopt;
        }
        data.resize(static_cast<std::size_t>(size));
        if (f.read(data) != data.size()) {
            return std::nullopt;
        }
    } catch (const IoError&) {
        // A record that cannot be opened or read gives the same answer as a malformed one.
        // recover_intents then keeps it with a warning.
        return std::nullopt;
    }
    RecordReader r(data);
    std::span<const std::uint8_t> magic;
    // take() must succeed first: it guarantees that std::equal has as many bytes to compare as
    // MAGIC. The format version is part of the match, so a record with another version is refused.
    if (!r.take(MAGIC.size(), magic) || !std::equal(magic.begin(), magic.end(), MAGIC.begin())) {
        return std::nullopt;
    }
    Intent out;
    out.folder = folder;
    if (!r.identity(out.input_identity) || !r.identity(out.output_identity) || !r.name(out.input_name) ||
        !r.name(out.output_name) || !r.at_end()) {
        return std::nullopt;
    }
    return out;
}

// The outer catch handles a failed deletion. The inner one is needed because locking and push_back
// can throw as well, and an exception leaving a noexcept function would end the process.
void drop_intent(const std::filesystem::path& record) noexcept {
    try {
        os::remove_file(record);
    } catch (const std::exception& e) {
        log_debug("Journal record not deleted: %s (%s)", record, e);
        try {
            Leftovers& l = leftovers();
            const std::lock_guard guard(l.lock);
            l.notes.undropped.push_back(record);
        } catch (...) {
            // Out of memory: the next job's recovery still finds the record.
        }
    }
}

JournalLeftovers take_journal_leftovers() {
    Leftovers& l = leftovers();
    const std::lock_guard guard(l.lock);
    // Takes and clears under one lock, so a note added by another thread lands either in this
    // result or in the next, never in neither.
    return std::exchange(l.notes, JournalLeftovers{});
}

std::vector<std::filesystem::path> intent_records(const std::filesystem::path& folder) {
    const std::filesystem::path working = folder / TMP_SECURE_NAME;
    std::vector<std::filesystem::path> out;
    try {
        // Checked before listing, so records in a folder that is not ours are not even looked at.
        if (working_folder_state(working) != WorkingFolderState::Ours) {
            return out;
        }
        for (const std::filesystem::path& entry : os::list_folder(working)) {
            if (is_record_name(entry)) {
                out.push_back(entry);
            }
        }
    } catch (const std::exception& e) {
        log_debug("Working folder not examined: %s (%s)", working, e);
    }
    return out;
}

std::optional<std::string> untrusted_reason(const std::filesystem::path& record, const Intent& intent) {
    const std::optional<os::FileStatus> rec = os::link_status(record);
    if (!rec || rec->type != os::FileType::Regular || !os::owned_by_current_user(record)) {
        return "the record is not a regular file of this user's";
    }
    // Cheap tests on the names come first. Were the two the same entry, settling the record would
    // remove the only copy as the input.
    if (intent.input_name == intent.output_name) {
        return "input and output are the same entry";
    }
    if (intent.input_name == TMP_SECURE_NAME || intent.output_name == TMP_SECURE_NAME) {
        return "it names the working folder";
    }
    const std::optional<os::FileStatus> in = os::link_status(intent.input());
    const std::optional<os::FileStatus> out = os::link_status(intent.output());
    if (auto why = check_entry(in, intent.input(), "the input")) {
        return why;
    }
    if (auto why = check_entry(out, intent.output(), "the output")) {
        return why;
    }
    // An identity that could not be read (all zero on Windows) tells nothing.
    const auto same_file = [](const os::FileIdentity& a, const os::FileIdentity& b) {
        return a.inode != 0 && a.device == b.device && a.inode == b.inode;
    };
    // Different names can still lead to one file, as hard links do, or "A.txt" and "a.txt" where
    // case is ignored. Both the recorded identities and those now on disk are compared.
    if (same_file(intent.input_identity, intent.output_identity) ||
        (in && out && same_file(in->identity, out->identity))) {
        return "input and output are the same entry";
    }
    return std::nullopt;
}

RecoveryReport recover_intents(const std::filesystem::path& folder, RecoveryMode mode) {
    RecoveryReport report;
    const auto leave = [&](const std::string& text) {
        report.warnings.push_back(text);
        log_warning("%s", text);
    };
    for (const std::filesystem::path& record : intent_records(folder)) {
        // Declared outside the try so that the handler can tell whether the record had been read
        // and, if so, which files to hold.
        std::optional<Intent> intent;
        try {
            intent = read_intent(record, folder);
            if (!intent) {
                leave("Unreadable journal record kept: " + path_display(record));
                continue;
            }
            if (const std::optional<std::string> why = untrusted_reason(record, *intent)) {
                // Nothing is removed on the word of a record that could have been planted or damaged.
                leave("Journal record left in place: " + path_display(record) + " (" + *why + ")");
                continue;
            }
            settle(*intent, mode, report);
            // Counted in Report mode too, where it means that the record could be settled.
            // Unreadable and untrusted records are skipped above: they are neither counted nor
            // added to held.
            report.settled += 1;
            if (mode == RecoveryMode::Act) {
                // Must follow settle(): while the record exists, a crash can still be recovered.
                // If the deletion fails, the next recovery finds the input gone and merely drops
                // the record again.
                drop_intent(record);
            }
        } catch (const std::exception& e) {
            leave("Interrupted job not recovered yet: " + path_display(record) + " (" + e.what() + ")");
            if (intent) {
                // Until it is settled, its files are left to it: done again, they would be done twice.
                report.held.push_back(intent->input());
                report.held.push_back(intent->output());
            }
        }
    }
    return report;
}

}  // namespace quillvane
