// The real quillvane-cli, run as a child process over real temporary trees: round trips, verify after
// damage, wrong secrets, Ctrl-C in the middle of a large file, where the secret comes from, usage
// errors, the JSON output, and containers exchanged with the window's worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>

#include "cli/support_process.h"
#include "common/text.h"
#include "engine/crypto.h"
#include "fs/intent_journal.h"
#include "fs/platform.h"
#include "jobs/job_start.h"
#include "jobs/worker.h"
#include "support/temp_dir.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::read_file;
using test::run_cli;
using test::TempDir;
using test::write_file;
using Json = nlohmann::json;

// Also the needle of two checks in SecretSourcesInTheirOrder: this text must turn up neither on
// standard error nor in what the terminal shows.
const std::string PASSWORD = "correct horse battery staple";
// Small Argon2id parameters: the defaults are not the point here.
const std::vector<std::string> FAST = {"-t", "1", "-m", "32768", "-p", "1"};

// Joins argument lists. The left operand must already be a std::vector<std::string>, since a
// braced list cannot be an operand of +, which is why the callers below spell the type out before
// the first +. It is taken by value, so a chain appends to its own copy and FAST stays as it is.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Repeatable filler bytes: the same n and seed give the same string on each run. The seed is
// multiplied by an odd constant, so with a 32-bit unsigned two different seeds start from
// different states.
std::string content(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761U + 1;
    for (char& c : s) {
        // Unsigned arithmetic wraps by definition, so overflow is harmless. With seed 0, x starts
        // at 1 and becomes 1103527590 here.
        x = x * 1103515245U + 12345U;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period. 1103527590 >> 24 is 65, so content(n, 0) starts with 'A'.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Compares the last path component only, so it holds for the folder itself and not for what lies
// inside it.
bool is_working_folder(const fs::path& p) {
    return p.filename() == ".tmp_secure";
}

// Every regular file below `dir` with its content (working folders left out, but anything inside one
// shows as a leftover), and every folder.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keys are paths relative to `dir`; a folder's key ends in "/" so that an empty folder still
    // counts and cannot be mistaken for a file. Two snapshots are equal when names, kinds and
    // contents all agree.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).native();
        // is_directory() follows links, so without the second test a link to a folder would be
        // recorded as a real one. The walk itself does not enter linked folders by default.
        if (it->is_directory() && !it->is_symlink()) {
            // Leaving the entry out does not stop the walk from going into it. An empty working
            // folder that comes or goes makes no difference to a comparison, while a file in it
            // gets a key such as ".tmp_secure/x.tmp".
            if (!is_working_folder(it->path())) {
                out[rel + "/"] = "";
            }
            continue;
        }
        // The check comes before the read because opening a pipe with no writer would block. A
        // link to a file is recorded with its target's content; a dangling link, a link to a
        // folder or a pipe gets the marker text.
        out[rel] = it->is_regular_file() ? read_file(it->path()) : "<not a regular file>";
    }
    return out;
}

// Walks working folders too, so a search for ".tmp" finds forgotten temporaries. `ext` carries its
// dot, and a name such as ".hidden" has no extension at all.
std::vector<fs::path> files_named(const fs::path& dir, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ext) {
            out.push_back(e.path());
        }
    }
    // The order of a directory walk is unspecified; sorting makes picks such as .at(0) repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// A tree with the names a real home folder holds: nested folders, a hidden file, an empty file, a name
// beyond ASCII, one of 255 bytes, and a file of three chunks.
void make_tree(const fs::path& root) {
    // Makes `root` and "sub" on the way. The six files written below are the 6 that the tests
    // expect in summaries and container counts, so a file added here changes those numbers too.
    fs::create_directories(root / "sub" / "deeper");
    write_file(root / "a.txt", "hello\n");
    write_file(root / ".hidden", content(100, 1));
    write_file(root / "sub" / "empty", "");
    write_file(root / "sub" / "r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 draft.txt", content(5000, 2));
    // 251 + 4 = 255 bytes, the longest single name that common Linux file systems accept.
    write_file(root / "sub" / "deeper" / (std::string(251, 'n') + ".dat"), content(70000, 4));
    // With 1 MiB chunks this gives two full chunks and a third of 77 bytes. The frame offsets used
    // by the verify test depend on this size and on the length of this name.
    write_file(root / "sub" / "deeper" / "three chunks.bin", content(2 * 1048576 + 77, 5));
}

// One run of the tool with the usual settings. Tests that need a terminal, an open standard input
// or a callback while the child runs fill in a CliRun themselves.
CliResult cli(std::vector<std::string> args, std::optional<std::string> fd3 = std::nullopt,
              std::map<std::string, std::string> env = {}) {
    CliRun run;
    run.args = std::move(args);
    run.fd3_data = std::move(fd3);
    run.env = std::move(env);
    return run_cli(run);
}

// Holds standard output to one JSON object per line, so stray text printed in --json mode fails
// the calling test.
std::vector<Json> json_lines(const CliResult& r) {
    std::vector<Json> out;
    for (const std::string& line : test::lines_of(r.out)) {
        out.push_back(Json::parse(line));  // throws, and fails the test, on anything but one JSON object
        EXPECT_TRUE(out.back().is_object()) << line;
    }
    return out;
}

// Encrypts and decrypts the same tree once per kind of secret and compares snapshots taken before
// and after. In between it checks that the JSON report agrees with the disk.
TEST(Cli, RoundTripRestoresTheTreeByteForByte) {
    struct Row {
        const char* what;
        std::vector<std::string> secret;
        std::optional<std::string> fd3;
    };
    // The key lives outside the tree; inside it, the key file would be part of the selection and
    // be encrypted with the rest.
    TempDir keys;
    const fs::path key = keys / "vault.key";
    write_file(key, content(32, 9));
    const std::vector<Row> rows = {
        {"password through a file descriptor", {"--password-fd", "3"}, PASSWORD + "\n"},
        {"key file", {"--key", key.native()}, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const fs::path root = dir / "tree";
        make_tree(root);
        const auto before = snapshot(root);
        std::vector<std::string> selection;
        // Collected before the job, because the inputs are gone once it has run. This list is the
        // order the report is held to below.
        for (const fs::path& f : collect_files(Job::ENCRYPT, root, std::nullopt, std::nullopt)) {
            selection.push_back(f.native());
        }

        // The Argon2id options are passed in the key file row as well, where the command has to
        // accept them and still exit 0.
        const CliResult enc = cli(std::vector<std::string>{"encrypt", "--chunk-mib", "1", "--json"} + FAST +
                                      r.secret + std::vector<std::string>{root.native()},
                                  r.fd3);
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        const auto lines = json_lines(enc);
        ASSERT_EQ(lines.size(), 7u) << "six files and the summary";
        EXPECT_EQ(lines.back()["type"], "summary");
        EXPECT_EQ(lines.back()["ok"], 6);
        EXPECT_EQ(lines.back()["exit_status"], 0);
        EXPECT_EQ(files_named(root, ".enc").size(), 6u);
        // The files come in the selection's order, however many run at once, each naming the
        // container it became.
        std::vector<std::string> reported;
        // Stops before the last line, which is the summary. Writing i + 1 < size() also avoids the
        // wrap that size() - 1 would give for an empty list.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            reported.push_back(lines[i]["path"].get<std::string>());
            const fs::path output = lines[i]["output"].get<std::string>();
            EXPECT_EQ(output.extension(), ".enc");
            // A container appears in the same folder as its input, whatever it is called.
            EXPECT_EQ(output.parent_path(), fs::path(lines[i]["path"].get<std::string>()).parent_path());
            EXPECT_TRUE(fs::exists(output)) << output;
        }
        EXPECT_EQ(reported, selection);

        const CliResult dec = cli(
            std::vector<std::string>{"decrypt"} + r.secret + std::vector<std::string>{root.native()}, r.fd3);
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        // Also proves that the containers are gone: a remaining one would be an extra key in the
        // second snapshot.
        EXPECT_EQ(snapshot(root), before);
        EXPECT_TRUE(files_named(root, ".tmp").empty());
    }
}

// Frame k of the container of "three chunks.bin" (header 72 + 12 + 4 bytes, 1 MiB chunks).
constexpr std::size_t HEADER = 72 + 12 + 4;
// 1048596 bytes for a frame that holds a full chunk, which frames 0 and 1 do. The 12 and 4 in
// HEADER match the lengths of "three chunks" and ".bin", so renaming that file in make_tree would
// shift the offsets worked out here.
constexpr std::size_t FRAME = 4 + 1048576 + 16;
// 88 + 17 = 105, where frame 0 begins. Frame 1 then begins at 105 + 1048596 = 1048701 and frame 2
// at 105 + 2 * 1048596 = 2097297.
constexpr std::size_t FRAMES_AT = HEADER + 17;

// Damages the same large container in three ways and expects verify to name the kind of error, the
// part, the frame and the offset, to pass the other five containers, and to leave the disk alone.
TEST(Cli, VerifyFindsTheDamagedContainerAndChangesNothing) {
    TempDir dir;
    const fs::path root = dir / "tree";
    make_tree(root);
    // The chunk size must be 1 MiB here, or FRAME would not describe the containers.
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--chunk-mib", "1", "--password-fd", "3"} + FAST +
                      std::vector<std::string>{root.native()},
                  PASSWORD)
                  .exit_code,
              0);
    const CliResult good = cli({"verify", "--password-fd", "3", root.native()}, PASSWORD);
    EXPECT_EQ(good.exit_code, 0) << good.err;
    // On standard output verify gives one line per container.
    EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 6) << good.out;

    fs::path big;
    for (const fs::path& c : files_named(root, ".enc")) {
        // Singles out the container of "three chunks.bin": the next largest input is 70000 bytes,
        // far below 2 MiB.
        if (fs::file_size(c) > 2 * 1048576) {
            big = c;
        }
    }
    ASSERT_FALSE(big.empty());
    const std::string pristine = read_file(big);
    // The footer takes the last 82 bytes, so its position is counted from the end of the undamaged
    // container.
    const std::size_t footer_at = pristine.size() - 82;
    struct Row {
        const char* what;
        std::function<void(std::string&)> damage;
        std::string kind;
        std::string part;
        std::uint64_t frame;
        // The start of the damaged part, not the damaged byte itself. In the first row byte 105 +
        // 1048596 + 500 = 1049201 is flipped, and the offset reported is 1048701.
        std::uint64_t offset;
    };
    // The footer row expects frame 3, the number after frames 0, 1 and 2. The last row cuts the
    // file to 2097307 bytes, which leaves 10 bytes of frame 2, and expects a FormatError where the
    // flipped bytes give an IntegrityError.
    const std::vector<Row> rows = {
        {"one byte of frame 1", [](std::string& c) { c[FRAMES_AT + FRAME + 500] ^= 0x20; }, "IntegrityError",
         "frame", 1, FRAMES_AT + FRAME},
        {"one byte of the footer's MAC", [&](std::string& c) { c[footer_at + 60] ^= 0x01; }, "IntegrityError",
         "footer", 3, footer_at},
        {"cut inside frame 2", [](std::string& c) { c.resize(FRAMES_AT + 2 * FRAME + 10); }, "FormatError",
         "frame", 2, FRAMES_AT + 2 * FRAME},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts from the undamaged bytes each time, so the damage of one row does not carry over
        // to the next.
        std::string damaged = pristine;
        r.damage(damaged);
        write_file(big, damaged);
        // Taken after the damage was written, so that a difference can only come from verify.
        const auto before = snapshot(root);
        const CliResult v = cli({"verify", "--json", "--password-fd", "3", root.native()}, PASSWORD);
        EXPECT_EQ(v.exit_code, 1) << v.err;
        EXPECT_EQ(snapshot(root), before) << "verify writes nothing";
        int failed = 0;
        for (const Json& j : json_lines(v)) {
            if (j["type"] == "summary") {
                // One bad container does not end the job: the other five are still checked and
                // counted.
                EXPECT_EQ(j["ok"], 5);
                EXPECT_EQ(j["failed"], 1);
                continue;
            }
            if (j["status"] == "ok") {
                continue;
            }
            ++failed;
            EXPECT_EQ(j["path"], big.native());
            EXPECT_EQ(j["kind"], r.kind);
            EXPECT_EQ(j["part"], r.part);
            EXPECT_EQ(j["frame"], r.frame);
            EXPECT_EQ(j["offset"], r.offset);
        }
        // The checks in the loop run only for a failed entry. Without this count, a report with no
        // failure in it would pass them unnoticed.
        EXPECT_EQ(failed, 1);
        EXPECT_NE(v.err.find(big.native()), std::string::npos) << "the failure is named on standard error";
    }
    // Puts the undamaged bytes back as well, so the five appended bytes are the only thing out of
    // order.
    write_file(big, pristine + "extra");
    const CliResult tail = cli({"verify", "--password-fd", "3", big.native()}, PASSWORD);
    EXPECT_EQ(tail.exit_code, 0) << "bytes after the footer are a warning";
    EXPECT_NE(tail.err.find("5 bytes after the footer"), std::string::npos) << tail.err;
}

// The key check of the first container ends the job: one derivation, nothing changed, exit status 1. A
// secret of the other kind still fails file by file.
TEST(Cli, WrongPasswordStopsTheJobAndKeepsEveryContainer) {
    TempDir dir;
    const fs::path root = dir / "tree";
    make_tree(root);
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--password-fd", "3"} + FAST +
                      std::vector<std::string>{root.native()},
                  PASSWORD)
                  .exit_code,
              0);
    const auto before = snapshot(root);
    // One tree serves both commands, since neither may change it when the password is wrong.
    for (const char* command : {"decrypt", "verify"}) {
        SCOPED_TRACE(command);
        const CliResult dec = cli({command, "--password-fd", "3", root.native()}, "wrong\n");
        EXPECT_EQ(dec.exit_code, 1);
        EXPECT_EQ(snapshot(root), before);
        const std::vector<std::string> lines = test::lines_of(dec.err);
        // Fixes the beginning and the end of the refusal and leaves the middle open, so the test
        // does not depend on which container was tried first.
        const auto refusal = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("quillvane-cli: The password or key does not open ") &&
                   l.ends_with(". Nothing was changed.");
        });
        EXPECT_NE(refusal, lines.end()) << dec.err;
        EXPECT_EQ(dec.err.find("invalid password/key (KCV)"), std::string::npos) << dec.err;
        // The decrypt summary shows 6 not processed and 1 failed over six containers: the failure
        // is counted for the job, not for a file. Verify reports it as one error with no container
        // passed.
        const std::string summary =
            std::string_view(command) == "decrypt"
                ? "Completed: 0 decrypted \u00b7 6 not processed (still encrypted) \u00b7 1 failed"
                : "Completed. OK: 0, errors: 1";
        EXPECT_NE(dec.err.find(summary), std::string::npos) << dec.err;
    }

    // A key file for password containers is not a wrong secret for the whole job: each container fails
    // on its own, named in the JSON by the name its header keeps, and stays.
    const fs::path key = dir / "vault.key";
    // Beside the tree rather than in it, so `before` still describes all of `root`.
    write_file(key, content(32, 9));
    const CliResult json = cli({"decrypt", "--json", "--key", key.native(), root.native()});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(snapshot(root), before);
    std::set<std::string> names;
    for (const Json& j : json_lines(json)) {
        if (j["type"] == "file") {
            EXPECT_EQ(j["status"], "failed");
            EXPECT_EQ(j["reason"], "Wrong password or key");
            names.insert(j["original_name"].get<std::string>());
        }
    }
    // Six different names show that the job went on to the last container, where the wrong
    // password above stopped it at the first.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", ".hidden", "empty",
                                            "r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 draft.txt",
                                            std::string(251, 'n') + ".dat", "three chunks.bin"}));
    // The refusal of the whole job must not appear here, since each container was refused for
    // itself.
    EXPECT_EQ(json.err.find("The password or key does not open"), std::string::npos) << json.err;
}

// With --derive-once every container of the job shares one salt; each still opens on its own.
// Entries an encryption leaves alone are printed and counted, in the window's words, and do not fail
// the job; the JSON summary carries every count, and with --backup the plaintext copies.
TEST(Cli, SkippedEntriesAreCountedButDoNotFailTheJob) {
    // Runs the same tree with and without --backup; the expected text and the plaintext_backups
    // count are all that differ.
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "backup" : "no backup");
        TempDir dir;
        const fs::path root = dir / "tree";
        fs::create_directories(root / "pair");
        write_file(root / "plain.txt", "plain");
        write_file(root / "pair" / "a.txt", "linked");
        // Both names now belong to one file, so a.txt and b.txt are each skipped. With the link
        // and the pipe that makes 2 + 1 + 1 = 4 skipped, and plain.txt is the 1 that is encrypted.
        ASSERT_EQ(::link((root / "pair" / "a.txt").c_str(), (root / "pair" / "b.txt").c_str()), 0);
        ASSERT_EQ(::symlink("plain.txt", (root / "link.txt").c_str()), 0);
        // A job that tried to read this pipe would hang, as nothing ever writes to it.
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
        const fs::path key = dir / "job.key";
        write_file(key, content(32, 5));
        std::vector<std::string> args = {"encrypt", "--json", "--key", key.native(), root.native()};
        if (backup) {
            // begin() + 1 is the place right after the command word.
            args.insert(args.begin() + 1, "--backup");
        }
        const CliResult r = cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string expected = "Completed: 1 encrypted \u00b7 4 skipped (still readable)";
        if (backup) {
            expected += "; backup keeps 1 unencrypted copy in backup/";
        }
        // With the line end in the search, the run without --backup also proves that no backup
        // remark follows the counts.
        EXPECT_NE(r.err.find(expected + "\n"), std::string::npos) << r.err;
        // A multiset, because the hard link reason must come twice; a plain set would merge the
        // two and hide a missing one.
        std::multiset<std::string> skipped;
        std::optional<Json> summary;
        for (const Json& j : json_lines(r)) {
            if (j["type"] == "summary") {
                summary = j;
            } else if (j.contains("status") && j["status"] == "skipped") {
                skipped.insert(j["reason"].get<std::string>());
            }
        }
        EXPECT_EQ(skipped, (std::multiset<std::string>{"Hard link: the file has more than one name",
                                                       "Hard link: the file has more than one name",
                                                       "Link or junction: never followed",
                                                       "Not a regular file (pipe, socket or device)"}));
        // Stops here when no summary was printed, since the loop below dereferences it.
        ASSERT_TRUE(summary);
        for (const auto& [field, value] :
             std::vector<std::pair<const char*, int>>{{"ok", 1},
                                                      {"failed", 0},
                                                      {"skipped", 4},
                                                      {"kept", 0},
                                                      {"renamed", 0},
                                                      {"warned", 0},
                                                      {"not_processed", 0},
                                                      {"plaintext_backups", backup ? 1 : 0},
                                                      {"warnings", 0},
                                                      {"exit_status", 0}}) {
            EXPECT_EQ((*summary)[field], value) << field;
        }
        EXPECT_EQ((*summary)["cancelled"], false);
    }
}

// Encrypts the tree with --derive-once, checks that the six containers hold the same salt, and
// decrypts them in six separate runs, so that none can rely on a key derived for another.
TEST(Cli, DeriveOnceContainersOpenOneByOne) {
    TempDir dir;
    const fs::path root = dir / "tree";
    make_tree(root);
    const auto before = snapshot(root);
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--derive-once", "--password-fd", "3"} + FAST +
                      std::vector<std::string>{root.native()},
                  PASSWORD)
                  .exit_code,
              0);
    const std::vector<fs::path> containers = files_named(root, ".enc");
    ASSERT_EQ(containers.size(), 6U);
    // The salt is the 16 bytes from offset 23 of a container. It is read before the loop, because
    // the first decrypt removes containers[0].
    const std::string salt = read_file(containers[0]).substr(23, 16);
    for (const fs::path& c : containers) {
        // Has to come before the decrypt in the same pass, while the container still exists.
        EXPECT_EQ(read_file(c).substr(23, 16), salt);
        EXPECT_EQ(cli({"decrypt", "-q", "--password-fd", "3", c.native()}, PASSWORD).exit_code, 0);
    }
    EXPECT_EQ(snapshot(root), before);
}

// Sends the signal while one 2 GiB file is being encrypted, then checks that the input is as it
// was and that neither a temporary nor a container is left.
TEST(Cli, InterruptDuringALargeFileCancelsCleanly) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const fs::path root = dir / "tree";
        fs::create_directories(root);
        // Sparse: large enough to be interrupted in the middle, no disk space for the input itself.
        const fs::path big = root / "large.img";
        {
            const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            // 2 GiB, or 2147483648 bytes. The shift is done in off_t because 2 << 30 does not fit
            // a 32-bit int.
            ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
            // Gives the start of the file something other than zeros, which the end of the test
            // can recognise.
            ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
            ::close(fd);
        }
        const auto before_size = fs::file_size(big);
        bool sent = false;
        CliRun run;
        run.args = std::vector<std::string>{"encrypt", "--chunk-mib", "1", "--password-fd", "3"} + FAST +
                   std::vector<std::string>{root.native()};
        run.fd3_data = PASSWORD;
        // Runs again and again while the child works; `sent` limits it to one signal.
        run.on_tick = [&](pid_t pid) {
            if (sent) {
                return;
            }
            // Once the container is growing in the working folder, the job is in the middle of the file.
            std::error_code ec;
            // The child creates and removes entries during this walk, so the error_code forms are
            // used: an entry that vanishes ends this walk and the next tick tries again, where an
            // exception would abort the test.
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->path().extension() == ".tmp" && fs::file_size(it->path(), ec) > 8 * 1048576) {
                    ::kill(pid, sig);
                    sent = true;
                    // Leaves the walk at once, as there is nothing more to look for.
                    return;
                }
            }
        };
        const CliResult r = run_cli(run);
        // Without this, a machine fast enough to finish first would give confusing failures
        // further down instead of the real reason.
        ASSERT_TRUE(sent) << "the job ended before it could be interrupted";
        // 130 is 128 plus the number of SIGINT, the shell convention. The tool gives the same
        // status after SIGTERM, so callers have one value to test for.
        EXPECT_EQ(r.exit_code, 130) << r.err;
        // The only file was not finished, so the count of completed files is zero.
        EXPECT_NE(r.err.find("Aborted: 0 "), std::string::npos) << r.err;
        EXPECT_EQ(fs::file_size(big), before_size);
        // Only its start: reading the whole 2 GiB would fill memory and the page cache with zeros.
        std::string start(5, '\0');
        {
            const int fd = ::open(big.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            // Together with the unchanged size this checks the input without reading all of it.
            EXPECT_EQ(::pread(fd, start.data(), start.size(), 0), 5);
            ::close(fd);
        }
        EXPECT_EQ(start, "start");
        EXPECT_TRUE(files_named(root, ".tmp").empty()) << "no temporary left";
        EXPECT_TRUE(files_named(root, ".enc").empty()) << "no container published";
    }
}

// Ctrl-C in the middle of a job of many small files, several of them in flight: however many were
// published when it arrived, the account says exactly that. Each published file is one "ok" object and
// counted as done, every file left as it was is one "not processed" object, and the summary line and the
// JSON summary give the same counts.
TEST(Cli, CountsAfterAnInterruptMatchTheTree) {
    // The four rows cross the direction of the job with an early and a late signal. The expected
    // counts come from the tree after the run, not from the row.
    struct Row {
        const char* name;
        bool decrypt;
        std::size_t interrupt_at;  // outputs on disk when SIGINT is sent
    };
    const int files = 1000;
    for (const Row& row : {Row{"encrypt, early", false, 5}, Row{"encrypt, midway", false, 400},
                           Row{"decrypt, early", true, 5}, Row{"decrypt, midway", true, 400}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path root = dir / "tree";
        for (int i = 0; i < files; ++i) {
            // Spreads the files over ten folders by the last digit: number 123 becomes
            // f3/n123.txt. Repeating the call for a folder that exists does nothing.
            fs::create_directories(root / ("f" + std::to_string(i % 10)));
            write_file(root / ("f" + std::to_string(i % 10)) / ("n" + std::to_string(i) + ".txt"),
                       content(4096, static_cast<unsigned>(i)));
        }
        const fs::path key = dir / "job.key";
        write_file(key, content(32, 9));
        if (row.decrypt) {
            // A decrypt row needs containers first. All of them come from this one complete run,
            // so the tree starts with 1000 .enc files and no .txt file.
            ASSERT_EQ(cli({"encrypt", "-q", "--key", key.native(), root.native()}).exit_code, 0);
        }
        // Telling outputs from inputs by extension works because inputs are all .txt and
        // containers all .enc. A temporary ends in .tmp and counts as neither.
        const std::string output_ext = row.decrypt ? ".txt" : ".enc";
        const std::string input_ext = row.decrypt ? ".enc" : ".txt";
        bool sent = false;
        CliRun run;
        run.args = {row.decrypt ? "decrypt" : "encrypt", "--json", "--key", key.native(), root.native()};
        run.on_tick = [&](pid_t pid) {
            // At least, not exactly: several files can be published between two ticks, and more
            // can follow before the signal takes effect.
            if (!sent && files_named(root, output_ext).size() >= row.interrupt_at) {
                ::kill(pid, SIGINT);
                sent = true;
            }
        };
        const CliResult r = run_cli(run);
        ASSERT_TRUE(sent) << "the job ended before it could be interrupted";
        EXPECT_EQ(r.exit_code, 130) << r.err;

        std::set<std::string> published;
        std::set<std::string> left;
        for (const fs::path& f : files_named(root, output_ext)) {
            published.insert(f.native());
        }
        for (const fs::path& f : files_named(root, input_ext)) {
            left.insert(f.native());
        }
        // Both forms of one file, or neither, would usually push this sum off 1000. The set
        // comparisons below then go name by name.
        EXPECT_EQ(published.size() + left.size(), static_cast<std::size_t>(files));
        std::set<std::string> reported_done;
        std::set<std::string> reported_left;
        std::optional<Json> summary;
        for (const Json& j : json_lines(r)) {
            if (j["type"] == "summary") {
                summary = j;
            } else if (j["type"] == "file" && j["status"] == "ok") {
                // Finished files are compared by the output they became, untouched ones by their
                // input path, since those are the names that exist on disk after the run.
                reported_done.insert(j["output"].get<std::string>());
            } else if (j["type"] == "file" && j["status"] == "not processed") {
                EXPECT_EQ(j["reason"], "Not reached: the job was cancelled");
                reported_left.insert(j["path"].get<std::string>());
            } else {
                // In this job a file is either done or not reached; a failed, skipped or warning
                // entry is an error of the test run.
                ADD_FAILURE() << j.dump();
            }
        }
        EXPECT_EQ(reported_done, published);
        EXPECT_EQ(reported_left, left);
        ASSERT_TRUE(summary);
        EXPECT_EQ((*summary)["ok"], published.size());
        EXPECT_EQ((*summary)["not_processed"], left.size());
        EXPECT_EQ((*summary)["failed"], 0);
        EXPECT_EQ((*summary)["cancelled"], true);
        // Had 400 of the 1000 files been encrypted, the line would read "Aborted: 400 encrypted ·
        // 600 not processed (still readable)".
        const std::string line = "Aborted: " + std::to_string(published.size()) +
                                 (row.decrypt ? " decrypted" : " encrypted") + " \u00b7 " +
                                 std::to_string(left.size()) + " not processed (still " +
                                 (row.decrypt ? "encrypted" : "readable") + ")\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
}

// Makes one container and opens it with verify once per row, so the container serves all rows
// unchanged. Where two sources are given, one holds the right password and the other a wrong one,
// and the exit status shows which was used.
TEST(Cli, SecretSourcesInTheirOrder) {
    TempDir dir;
    const fs::path plain = dir / "p.txt";
    write_file(plain, "content");
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--password-fd", "3"} + FAST +
                      std::vector<std::string>{plain.native()},
                  PASSWORD)
                  .exit_code,
              0);
    const fs::path container = files_named(dir.path(), ".enc").at(0);
    // Checks that the password is the first line alone and that a Windows line end is not taken as
    // part of it.
    write_file(dir / "right.pw", PASSWORD + "\r\nsecond line is ignored\n");
    // Six bytes long, so it also serves as a key file of the wrong size in the last row.
    write_file(dir / "wrong.pw", "wrong\n");
    // If the environment were preferred to the descriptor or the file, the rows that use this
    // would exit with 1 instead of 0.
    const std::map<std::string, std::string> wrong_env = {{"QUILLVANE_PASSWORD", "wrong"}};
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> fd3;
        std::map<std::string, std::string> env;
        bool terminal;
        // Lines typed at the terminal. The row that has both a terminal and the environment
        // variable types a wrong password, so success means that it was not used.
        std::vector<std::string> typed;
        int exit_code;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"descriptor before the environment",
         {"--password-fd", "3"},
         PASSWORD + "\n",
         wrong_env,
         false,
         {},
         0,
         ""},
        {"file before the environment",
         {"--password-file", (dir / "right.pw").native()},
         {},
         wrong_env,
         false,
         {},
         0,
         ""},
        {"environment before the terminal",
         {},
         {},
         {{"QUILLVANE_PASSWORD", PASSWORD}},
         true,
         {"wrong"},
         0,
         ""},
        {"the terminal last", {}, {}, {}, true, {PASSWORD}, 0, ""},
        {"a wrong file is used, not skipped",
         {"--password-file", (dir / "wrong.pw").native()},
         {},
         {{"QUILLVANE_PASSWORD", PASSWORD}},
         false,
         {},
         1,
         "The password or key does not open p.txt. Nothing was changed."},
        {"no source and no terminal", {}, {}, {}, false, {}, 2, "no password"},
        {"an empty environment variable", {}, {}, {{"QUILLVANE_PASSWORD", ""}}, false, {}, 2, "empty"},
        {"a password argument", {"--password", PASSWORD}, {}, {}, false, {}, 2, "never taken as an argument"},
        {"a password argument with =",
         {"--password=" + PASSWORD},
         {},
         {},
         false,
         {},
         2,
         "never taken as an argument"},
        {"two sources", {"--password-fd", "3", "--password-file", "x"}, PASSWORD, {}, false, {}, 2, "one of"},
        {"an unreadable key file",
         {"--key", (dir / "missing.key").native()},
         {},
         {},
         false,
         {},
         2,
         "Failed to load key"},
        {"a key file of 31 bytes",
         {"--key", (dir / "wrong.pw").native()},
         {},
         {},
         false,
         {},
         2,
         "Invalid key size (32 bytes required)."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CliRun run;
        // The row's options go before the path, as a user would type them.
        run.args = std::vector<std::string>{"verify"} + r.args + std::vector<std::string>{container.native()};
        run.fd3_data = r.fd3;
        run.env = r.env;
        run.with_terminal = r.terminal;
        run.terminal_lines = r.typed;
        const CliResult res = run_cli(run);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
        // This matters most in the rows that pass the password as an argument: the refusal must
        // not quote it back.
        EXPECT_EQ(res.err.find(PASSWORD), std::string::npos) << "the password is never shown";
        EXPECT_EQ(res.terminal.find(PASSWORD), std::string::npos) << "typed without echo";
    }
}

// The prompt asks again after an empty or mismatched entry, three tries in all; nothing is touched
// until it has a password.
TEST(Cli, ThePromptAsksAgainThreeTriesInAll) {
    // Each row plays a list of typed lines against the prompt and counts how often it asked again.
    struct Row {
        const char* what;
        const char* command;
        std::vector<std::string> typed;
        int exit_code;
        std::size_t retries;  // "try again" lines
    };
    const std::string other = PASSWORD + "x";
    // Encrypting asks for the password and a repeat, decrypting asks once. An empty first entry
    // ends a try without a repeat, so "", P, P is one failed try and one good one. Three
    // mismatches use up six lines but give two "try again" lines, because the third failure ends
    // the command.
    const Row rows[] = {
        {"same twice", "encrypt", {PASSWORD, PASSWORD}, 0, 0},
        {"different, then the same", "encrypt", {PASSWORD, other, PASSWORD, PASSWORD}, 0, 1},
        {"empty, then the same twice", "encrypt", {"", PASSWORD, PASSWORD}, 0, 1},
        {"different three times", "encrypt", {PASSWORD, other, PASSWORD, other, other, PASSWORD}, 2, 2},
        {"empty three times", "encrypt", {"", "", ""}, 2, 2},
        {"decrypt: empty, then a password", "decrypt", {"", PASSWORD}, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        write_file(dir / "p.txt", "content");
        CliRun run;
        // The Argon2id options go with encrypt only. The decrypt row runs on a folder that holds
        // no container and still has to get its password before it exits 0.
        run.args = std::vector<std::string>{r.command} +
                   (std::string(r.command) == "encrypt" ? FAST : std::vector<std::string>{}) +
                   std::vector<std::string>{dir.path().native()};
        run.with_terminal = true;
        run.terminal_lines = r.typed;
        const auto before = snapshot(dir.path());
        const CliResult res = run_cli(run);
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        std::size_t retries = 0;
        // Each search starts one past the previous hit, so the loop counts every occurrence and
        // ends when find() returns npos.
        for (std::size_t at = res.err.find("try again"); at != std::string::npos;
             at = res.err.find("try again", at + 1)) {
            ++retries;
        }
        EXPECT_EQ(retries, r.retries) << res.err;
        EXPECT_EQ(res.terminal.find(PASSWORD), std::string::npos) << "typed without echo";
        if (r.exit_code == 2) {
            EXPECT_NE(res.err.find("(3 tries)"), std::string::npos) << res.err;
            EXPECT_EQ(snapshot(dir.path()), before) << "nothing touched without a password";
        } else if (std::string(r.command) == "encrypt") {
            // The plaintext is gone, so the accepted password was really used for an encryption.
            EXPECT_FALSE(fs::exists(dir / "p.txt"));
        }
    }
}

// keygen writes a key as the window does: 32 bytes, read-only for the owner, never over an entry.
TEST(Cli, KeygenWritesANewKeyFile) {
    TempDir dir;
    write_file(dir / "taken.key", "keep me");
    // The link's target does not exist, so a check that follows links would find the name free.
    // keygen must still refuse it.
    fs::create_symlink(dir / "nowhere", dir / "link.key");
    struct Row {
        const char* what;
        std::vector<std::string> args;  // before FILE
        std::string file;
        int exit_code;
        std::string err;  // in the message of a refusal
    };
    const Row rows[] = {
        {"a new file", {}, "new.key", 0, {}},
        {"a new file, JSON", {"--json"}, "json.key", 0, {}},
        {"a taken name", {}, "taken.key", 2, "exists already"},
        {"a dangling link", {}, "link.key", 2, "exists already"},
        {"a folder that is missing", {}, "missing/new.key", 2, "cannot write the key file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path target = dir / r.file;
        // Taken anew for each row, because the earlier rows leave their keys in the same folder.
        const auto before = snapshot(dir.path());
        const CliResult res =
            cli(std::vector<std::string>{"keygen"} + r.args + std::vector<std::string>{target.native()});
        EXPECT_EQ(res.exit_code, r.exit_code) << res.err;
        if (r.exit_code != 0) {
            EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
            EXPECT_EQ(snapshot(dir.path()), before) << "nothing written, nothing left over";
            continue;
        }
        EXPECT_NE(res.err.find("cannot be recovered"), std::string::npos) << res.err;
        if (r.args.empty()) {
            // Standard output carries the path and nothing else, so a script can use it directly;
            // the warning about a lost key goes to standard error.
            EXPECT_EQ(res.out, target.native() + "\n");
        } else {
            const auto lines = json_lines(res);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["path"], target.native());
        }
        EXPECT_EQ(read_file(target).size(), 32u);
        struct stat st {};
        // lstat looks at the entry itself, so a link standing in for the key would fail the next
        // check.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0400: no
        // write permission, not even for the owner.
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        // The new key opens what it encrypts.
        TempDir job;
        write_file(job / "x.txt", "secret");
        EXPECT_EQ(cli({"encrypt", "-q", "--key", target.native(), job.path().native()}).exit_code, 0);
        EXPECT_EQ(cli({"decrypt", "-q", "--key", target.native(), job.path().native()}).exit_code, 0);
        EXPECT_EQ(read_file(job / "x.txt"), "secret");
    }
    // Two keys are never the same.
    EXPECT_NE(read_file(dir / "new.key"), read_file(dir / "json.key"));
}

// Each row has to fail before any work starts, with a single line on standard error, nothing on
// standard output and the folder unchanged.
TEST(Cli, UsageAndSetUpErrorsGiveOneLineAndExitTwo) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    write_file(dir / "f.txt", "x");
    write_file(dir / "my.key", std::string(32, 'k'));
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // A valid password is at hand in all rows, so that none of them can fail for the lack of one.
    const std::map<std::string, std::string> env = {{"QUILLVANE_PASSWORD", PASSWORD}};
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // The log rows cover a log inside the selected folder, also below a "sub" that does not exist
    // yet, a log that is the key file, and a log that is the selected file. The snapshot shows
    // that neither the log nor "sub" was created on the way.
    const std::vector<Row> rows = {
        {{}, "no command given"},
        {{"frobnicate", "x"}, "unknown command"},
        {{"encrypt", "--frobnicate", dir.path().native()}, "unknown option"},
        {{"encrypt"}, "missing PATH"},
        {{"encrypt", (dir / "nope").native()}, "no such file or folder"},
        {{"encrypt", (dir / "fifo").native()}, "not a regular file or a folder"},
        {{"encrypt", "-t", "0", dir.path().native()}, "-t takes a whole number from 1 to 10"},
        {{"encrypt", "--chunk-mib", "3", dir.path().native()}, "--chunk-mib takes 1, 2, 4"},
        {{"decrypt", "--hide-metadata", dir.path().native()}, "--hide-metadata does not apply to decrypt"},
        {{"decrypt", (dir / "f.txt").native()}, "not a file that decrypt takes"},
        {{"verify", (dir / "empty").native()}, "no containers to verify"},
        {{"info", (dir / "empty").native()}, "no containers in this folder"},
        {{"encrypt", "--log", (dir / "job.log").native(), dir.path().native()}, "lies inside"},
        {{"encrypt", "--log", (dir / "empty" / "sub" / "quillvane.log").native(), dir.path().native()},
         "lies inside"},
        {{"encrypt", "--key", (dir / "my.key").native(), "--log", (dir / "my.key").native(),
          (dir / "empty").native()},
         "--log " + (dir / "my.key").native() + " is the file the secret is read from"},
        {{"encrypt", "--log", (dir / "f.txt").native(), (dir / "f.txt").native()},
         "is a file the job works on"},
    };
    for (const Row& r : rows) {
        // The first row has no arguments, so args[0] may not be touched for it.
        SCOPED_TRACE(r.args.empty() ? std::string("no arguments") : r.args[0] + " " + r.err);
        const auto before = snapshot(dir.path());
        const CliResult res = cli(r.args, std::nullopt, env);
        EXPECT_EQ(res.exit_code, 2);
        EXPECT_NE(res.err.find(r.err), std::string::npos) << res.err;
        // One line end means one line: no usage text follows the message.
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        EXPECT_TRUE(res.out.empty());
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    const CliResult help = cli({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // The command names end in a space so that they match a synopsis line, where arguments follow,
    // and not just a mention of the command.
    for (const char* option : {"--key",
                               "--password-fd",
                               "--password-file",
                               "QUILLVANE_PASSWORD",
                               "--filter",
                               "--hide-metadata",
                               "--backup",
                               "--log",
                               "--chunk-mib",
                               "-t N",
                               "-m KIB",
                               "-p N",
                               "--quiet",
                               "--json",
                               "--version",
                               "quillvane-cli encrypt ",
                               "quillvane-cli decrypt ",
                               "quillvane-cli verify ",
                               "quillvane-cli info ",
                               "quillvane-cli keygen "}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
}

// File names may be any bytes but a slash: JSON stays parseable and keeps them exact, and no control
// character of a name reaches the terminal raw. A name that is not text cannot be stored in a container,
// so that file fails untouched and the others go on.
// A pipe that never delivers a line, on the descriptor the password is read from: Ctrl-C and SIGTERM
// end the wait with the interrupted status, and nothing is touched.
TEST(Cli, AnInterruptEndsTheWaitForAPasswordOnADescriptor) {
    // The child reads its password from standard input, which the harness keeps open without
    // sending a line. Only the signal can end the wait.
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        write_file(dir / "a.txt", "plain");
        const auto before = snapshot(dir.path());
        CliRun run;
        run.args = {"encrypt", "--password-fd", "0", dir.path().native()};
        run.keep_stdin_open = true;
        int ticks = 0;
        // The tick count is compared for equality, so the signal goes out once even if further
        // ticks follow.
        run.on_tick = [&](pid_t pid) {
            // About half a second: long past the start, deep in the wait.
            if (++ticks == 25) {
                ::kill(pid, sig);
            }
        };
        const CliResult r = run_cli(run);
        EXPECT_EQ(r.exit_code, 130) << r.err;
        // The whole of standard error is compared, which rules out a prompt, a second message or a
        // job summary.
        EXPECT_EQ(r.err, "quillvane-cli: interrupted\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// The state a kill at the deletion of the moved input leaves: a published container, its record, and
// the plaintext waiting in the working folder. `key` is the key file's path.
void interrupted_after_the_move(const fs::path& lv, const fs::path& key) {
    fs::create_directories(lv);
    write_file(lv / "only.txt", "TOP SECRET");
    // Makes a real container; the plaintext it replaced is gone after this.
    ASSERT_EQ(cli({"encrypt", "-q", "--key", key.native(), (lv / "only.txt").native()}).exit_code, 0);
    const fs::path enc = files_named(lv, ".enc").at(0);
    // Puts the plaintext back under its old name with the same text, so the container and the file
    // agree as they would in the middle of a job.
    write_file(lv / "only.txt", "TOP SECRET");
    // Read before the rename below. A rename within one file system keeps a file's identity, so
    // the record still matches the file under its new name.
    const auto in_id = os::link_status(lv / "only.txt")->identity;
    write_intent(Intent{lv, "only.txt", enc.filename(), in_id, os::link_status(enc)->identity});
    fs::rename(lv / "only.txt", lv / ".tmp_secure" / "0123456789abcdef0123456789abcdef.tmp");
}

// Whatever is selected, the start of a job finishes what an interrupted one left; verify only tells.
TEST(Cli, AnEmptySelectionStillFinishesAnInterruptedJob) {
    // For each setting it builds the interrupted state, lets verify report it, lets encrypt finish
    // it, and decrypts to show that the one document came through whole.
    TempDir dir;
    write_file(dir / "k.key", std::string(32, 'k'));
    const fs::path key = dir / "k.key";
    for (const bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "with a filter" : "without a filter");
        // A separate folder for each pass, so that the second does not start from what the first
        // recovered.
        const fs::path lv = dir / (filter ? "lv2" : "lv");
        interrupted_after_the_move(lv, key);
        const auto before = snapshot(lv);
        const CliResult v = cli({"verify", "--key", key.native(), lv.native()});
        EXPECT_EQ(v.exit_code, 0) << v.err;
        EXPECT_NE(v.err.find("quillvane-cli: Interrupted job found: " + (lv / "only.txt").native() +
                             " had already been replaced by "),
                  std::string::npos)
            << v.err;
        EXPECT_NE(
            v.err.find("quillvane-cli: Interrupted job found: 1 temporary files would be deleted from " +
                       (lv / ".tmp_secure").native() + "\n"),
            std::string::npos)
            << v.err;
        EXPECT_EQ(snapshot(lv), before);
        // This is the last plaintext copy of the document, and verify may only say that it would
        // be deleted.
        EXPECT_TRUE(fs::exists(lv / ".tmp_secure" / "0123456789abcdef0123456789abcdef.tmp"));

        std::vector<std::string> args = {"encrypt", "--key", key.native(), lv.native()};
        if (filter) {
            args.insert(args.begin() + 1, {"--filter", "txt"});
        }
        const CliResult e = cli(args);
        EXPECT_EQ(e.exit_code, 0) << e.err;
        // Compared as a whole. Once the leftover is dealt with, the folder holds just the
        // container, so the encryption finds nothing to do and still ends as a success.
        EXPECT_EQ(e.err,
                  std::string(filter ? "No files to process (after filter).\n" : "No files to process.\n") +
                      "Completed: 0 encrypted\n");
        // Recovery deleted the temporary and the record, and the emptied working folder went with
        // them.
        EXPECT_FALSE(fs::exists(lv / ".tmp_secure"));
        const CliResult d = cli({"decrypt", "-q", "--key", key.native(), lv.native()});
        EXPECT_EQ(d.exit_code, 0) << d.err;
        // Exactly one entry: the file came back from the container, and neither a second copy nor
        // the container remains.
        EXPECT_EQ(snapshot(lv), (std::map<std::string, std::string>{{"only.txt", "TOP SECRET"}}));
    }
}

// While a job holds a tree, a job on the same tree, above it or below it is refused at once, touching
// nothing.
TEST(Cli, AJobOnATreeAnotherJobHoldsIsRefusedWithExitTwo) {
    TempDir dir;
    write_file(dir / "k.key", std::string(32, 'k'));
    const fs::path top = dir / "top";
    fs::create_directories(top / "sub");
    write_file(top / "a.txt", "a");
    write_file(top / "sub" / "b.txt", "b");
    // Held by the test process itself while separate child processes try to start, so the refusal
    // has to work between processes.
    JobGuard running = JobGuard::begin(top, false);
    const auto before = snapshot(dir.path());
    // The held tree itself, a folder below it and the folder above it.
    for (const fs::path& target : {top, top / "sub", dir.path()}) {
        SCOPED_TRACE(target.native());
        const CliResult r = cli({"encrypt", "--key", (dir / "k.key").native(), target.native()});
        EXPECT_EQ(r.exit_code, 2);
        // From below, the message names the held tree by its canonical path; otherwise by the path
        // as it was written. The two differ when the temporary folder is reached through a link.
        const fs::path named = target == top / "sub" ? fs::canonical(top) : top;
        EXPECT_EQ(r.err, "quillvane-cli: Another Quillvane job is running on " + named.native() + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    running.finish();
    // The same target is accepted once the guard is finished, so the refusals above were due to
    // the guard and to nothing else about the tree.
    EXPECT_EQ(cli({"encrypt", "-q", "--key", (dir / "k.key").native(), top.native()}).exit_code, 0);
}

// A job whose start finds something the user must know is never a plain success: exit 1, with the
// warning on standard error and in the JSON output.
TEST(Cli, AWarningOfTheJobsStartIsExitOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the append-only flag needs root";
    }
    TempDir dir;
    write_file(dir / "k.key", std::string(32, 'k'));
    const fs::path ap = dir / "ap";
    // The working folder is made before the flag is set. chattr without -R marks `ap` alone, so
    // entries inside the working folder can still be deleted.
    fs::create_directories(ap / ".tmp_secure");
    fs::permissions(ap / ".tmp_secure", fs::perms::owner_all);
    write_file(ap / "f.txt", "data");
    // In an append-only folder new entries can be made but none removed or renamed. A container
    // can therefore appear while its input cannot go away, which is the situation this test needs.
    if (std::system(("chattr +a '" + ap.native() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no append-only flag here";
    }
    // Clears the flag on every way out, including a failed ASSERT. It is declared after `dir` and
    // so destroyed first, which lets the temporary tree be deleted.
    struct Unflag {
        fs::path p;
        ~Unflag() { EXPECT_EQ(std::system(("chattr -a '" + p.native() + "'").c_str()), 0); }
    } unflag{ap};
    const std::vector<std::string> args = {"encrypt", "--key", (dir / "k.key").native(), ap.native()};
    const CliResult first = cli(args);
    // The first run publishes the container, cannot remove the input, and so keeps both.
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find("both are kept"), std::string::npos) << first.err;
    // The second run finds the record of the first and still cannot finish it while the flag is
    // set.
    const CliResult second = cli({"encrypt", "--json", "--key", (dir / "k.key").native(), ap.native()});
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("quillvane-cli: warning: Interrupted job not recovered yet: "),
              std::string::npos)
        << second.err;
    const std::vector<Json> lines = json_lines(second);
    // A warning and the summary, with no entry for a file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["type"], "warning");
    EXPECT_EQ(lines[1]["warnings"], 1);
    EXPECT_EQ(lines[1]["exit_status"], 1);
    // The second run did not encrypt f.txt again into another container.
    EXPECT_EQ(files_named(ap, ".enc").size(), 1u);
    EXPECT_EQ(read_file(ap / "f.txt"), "data");
}

// One name that is not valid UTF-8 and one that is valid but holds a line break and an escape
// sequence. The first has to fail on its own, the second to be encrypted and reported exactly.
TEST(Cli, OddNamesInJsonAndOnTheTerminal) {
    TempDir dir;
    write_file(dir / "not utf8 \xff\xfe.bin", "abc");
    write_file(dir / "line\nbreak\x1b[31m.txt", "x");
    const CliResult enc = cli(std::vector<std::string>{"encrypt", "--json", "--password-fd", "3"} + FAST +
                                  std::vector<std::string>{dir.path().native()},
                              PASSWORD);
    ASSERT_EQ(enc.exit_code, 1) << enc.err;
    EXPECT_EQ(read_file(dir / "not utf8 \xff\xfe.bin"), "abc");
    // Each byte that is not text is shown as a backslash, an x and two hex digits, so the user can
    // still tell which file is meant.
    EXPECT_NE(enc.err.find("File name is not valid UTF-8: not utf8 \\xFF\\xFE.bin"), std::string::npos)
        << enc.err;
    std::set<std::string> hex;
    std::set<std::string> paths;
    for (const Json& j : json_lines(enc)) {
        if (j["type"] == "file") {
            paths.insert(j["path"].get<std::string>());
            // path_hex is there only for a path that JSON cannot carry as text, which is why one
            // entry is expected below.
            if (j.contains("path_hex")) {
                hex.insert(j["path_hex"].get<std::string>());
            }
        }
    }
    EXPECT_EQ(paths.count((dir / "line\nbreak\x1b[31m.txt").native()), 1u)
        << "valid UTF-8 is written as it is";
    ASSERT_EQ(hex.size(), 1u);
    // Just the end is compared, because the hex covers the full path and the temporary folder's
    // name changes from run to run.
    EXPECT_TRUE(hex.begin()->ends_with("6e6f74207574663820fffe2e62696e")) << *hex.begin();
    // A raw escape byte would let a file name recolour or rewrite the terminal.
    EXPECT_EQ(enc.err.find('\x1b'), std::string::npos) << "escaped on standard error";
    EXPECT_NE(enc.err.find("\\x1B[31m"), std::string::npos) << enc.err;
}

TEST(Cli, InfoShowsTheHeaderWithoutASecret) {
    TempDir dir;
    write_file(dir / "report.pdf", content(3000, 7));
    // Uses -t 2 where FAST has 1, so the value that info shows further down must have come from
    // this container's header.
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--password-fd", "3", "-t", "2", "-m", "32768",
                                           "-p", "1", dir.path().native()},
                  PASSWORD)
                  .exit_code,
              0);
    const fs::path c = files_named(dir.path(), ".enc").at(0);
    write_file(dir / "junk.enc", "not a container at all");
    const CliResult r = cli({"info", "--json", c.native(), (dir / "junk.enc").native()});
    // A file named on the command line that is not a container is a failure, although the other
    // one was shown.
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = json_lines(r);
    // Two files in the order given, then the summary.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["key_mode"], "password");
    EXPECT_EQ(lines[0]["hidden_metadata"], false);
    EXPECT_EQ(lines[0]["t"], 2);
    // The name and the extension are separate fields, and the extension keeps its dot.
    EXPECT_EQ(lines[0]["name"], "report");
    EXPECT_EQ(lines[0]["ext"], ".pdf");
    EXPECT_EQ(lines[0]["plaintext_bytes"], 3000);
    // 3000 bytes fit into one chunk, hence one frame.
    EXPECT_EQ(lines[0]["frames"], 1);
    EXPECT_EQ(lines[1]["status"], "failed");
    EXPECT_EQ(lines[1]["kind"], "FormatError");

    // A folder: each container below it, as if named one by one; a file that only ends in .enc is
    // not one.
    const CliResult f = cli({"info", "--json", dir.path().native()});
    // junk.enc is still in the folder; in a folder walk it is passed over, while naming it above
    // made the command fail.
    EXPECT_EQ(f.exit_code, 0);
    std::set<std::string> shown;
    for (const Json& line : json_lines(f)) {
        if (line["type"] == "file") {
            shown.insert(line["path"].get<std::string>());
        }
    }
    EXPECT_EQ(shown, (std::set<std::string>{c.native()}));
    const CliResult text = cli({"info", dir.path().native()});
    EXPECT_NE(text.out.find(c.native() + "\n  key mode:     password"), std::string::npos) << text.out;
}

// The window's job settings, run through the job core as the window runs it.
int window_job(Job job, const fs::path& folder) {
    JobSettings config;
    config.job = job;
    config.folder = folder;
    config.password = SecretBytes(PASSWORD);
    // The same small Argon2id values as FAST, set directly because no command line is involved.
    config.t = 1;
    config.m = 32768;
    config.p = 1;
    Worker worker(std::move(config));
    // Keeps the result of the run. It starts at -1, so a job that never reports its end cannot be
    // taken for one with no failures.
    struct Failed final : JobEvents {
        int count = -1;
        // A job that fails as a whole adds one, so 0 means that neither a file nor the job failed.
        void job_finished(const JobAccount& a) override { count = a.failed + (a.job_failed ? 1 : 0); }
    } failed;
    worker.run(failed);
    return failed.count;
}

// Goes round twice over the same tree: encrypted by the command line and opened by the worker,
// then the other way. The snapshot after each half must equal the first.
TEST(Cli, ContainersOpenOnBothSides) {
    TempDir dir;
    const fs::path root = dir / "tree";
    make_tree(root);
    const auto before = snapshot(root);

    // Uses --hide-metadata, so the comparison below also shows that the worker restores names from
    // containers that hide them.
    ASSERT_EQ(cli(std::vector<std::string>{"encrypt", "-q", "--hide-metadata", "--password-fd", "3"} + FAST +
                      std::vector<std::string>{root.native()},
                  PASSWORD)
                  .exit_code,
              0);
    EXPECT_EQ(window_job(Job::DECRYPT, root), 0) << "the command line's containers open in the window";
    EXPECT_EQ(snapshot(root), before);

    EXPECT_EQ(window_job(Job::ENCRYPT, root), 0);
    // No failures would also be the result of a job that did nothing; six containers show that the
    // worker encrypted the whole tree.
    EXPECT_EQ(files_named(root, ".enc").size(), 6u);
    const CliResult dec = cli({"decrypt", "-q", "--password-fd", "3", root.native()}, PASSWORD);
    EXPECT_EQ(dec.exit_code, 0) << "the window's containers open on the command line: " << dec.err;
    EXPECT_EQ(snapshot(root), before);
}

}  // namespace
}  // namespace quillvane
