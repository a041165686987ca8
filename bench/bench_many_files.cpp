// A key-file job over many small files through the job core (as the window runs it) and through the
// command line's job code (run_command called as a library, quietly, as `quillvane-cli encrypt -q --key
// K folder` would run it), beside the floor measured in the same run: a loop that copies the same files
// with an fsync of each copy and of its folder. With small files the per-file cost is the fsyncs of the
// durable publish, not the cryptography; this shows how close the jobs come to that floor, and to the
// cost of their own durable hand-over done alone.
//
// Usage: bench_many_files [folder] [files] [KiB]   (a fresh folder is made inside `folder`, default the
// current one; default 10000 files of 4 KiB in 100 sub-folders). The jobs run as many small files at
// once as QUILLVANE_FILES_IN_FLIGHT says (1: one at a time), or the worker's default.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/job_bench.h"
#include "fs/random_id.h"
#ifdef QUILLVANE_BENCH_CLI
#include "cli/commands.h"
#include "cli/options.h"
#endif
#include "fs/file.h"
#include "fs/platform.h"
#include "fs/random_id.h"
#include "jobs/selection.h"
#include "jobs/worker.h"

namespace fs = std::filesystem;
using namespace quillvane;
using quillvane::bench::FOLDERS;
using quillvane::bench::JobResult;
using quillvane::bench::make_tree;
using quillvane::bench::seconds_since;

namespace {

// The floor: read each file, write a copy beside it, fsync the copy and its folder.
double copy_with_fsync(const std::vector<fs::path>& files, std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& p : files) {
        File in = File::open_read(p);
        const std::size_t got = in.read(buf);
        in.close();
        fs::path copy = p;
        copy += ".copy";
        File out = File::create_new(copy);
        out.write(std::span(buf).first(got));
        out.fsync();
        out.close();
        os::fsync_folder(p.parent_path());
    }
    const double s = seconds_since(start);
    for (const fs::path& p : files) {
        fs::path copy = p;
        copy += ".copy";
        fs::remove(copy);
    }
    ::sync();
    return s;
}

// What the hand-over of a file costs by itself, in the same system calls as the worker's and with no
// cryptography: the limit of a job that hands files over one after another. Per file: read it; write
// the output in a working folder and fsync it; write an intent record beside the input's working
// folder, fsync it, rename it into place, fsync that folder; rename the output beside the input without
// replacing, fsync the folder; move the input into the working folder, delete it, delete the record.
// The outputs then take the inputs' names again (not timed).
double handover_alone(const fs::path& root, const std::vector<fs::path>& files, std::size_t bytes) {
    std::vector<std::uint8_t> buf(bytes);
    const std::vector<std::uint8_t> record(123, 'r');
    const fs::path temps = root / ".tmp_secure";
    fs::create_directories(temps);
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& p : files) {
        File in = File::open_read(p);
        const std::size_t got = in.read(buf);
        in.close();
        const fs::path temp = temps / (random_hex_id() + ".tmp");
        File out = File::create_new(temp);
        out.write(std::span(buf).first(got));
        out.fsync();
        out.close();
        const fs::path journal = p.parent_path() / ".tmp_secure";
        fs::create_directory(journal);
        const fs::path intent = journal / (random_hex_id() + ".intent");
        fs::path intent_temp = intent;
        intent_temp += ".tmp";
        File r = File::create_new(intent_temp);
        r.write(record);
        r.fsync();
        r.close();
        os::rename_no_replace(intent_temp, intent);
        os::fsync_folder(journal);
        fs::path published = p;
        published += ".out";
        os::rename_no_replace(temp, published);
        os::fsync_folder(p.parent_path());
        const fs::path moved = journal / (random_hex_id() + ".tmp");
        fs::rename(p, moved);
        fs::remove(moved);
        fs::remove(intent);
    }
    const double s = seconds_since(start);
    for (const fs::path& p : files) {
        fs::path published = p;
        published += ".out";
        fs::rename(published, p);
        fs::remove(p.parent_path() / ".tmp_secure");
    }
    fs::remove(temps);
    ::sync();
    return s;
}

// A key-file job with the default settings.
JobResult run_job(Job job, const fs::path& root, const SecretBytes& key) {
    JobSettings c;
    c.job = job;
    c.folder = root;
    c.filekey = key;
    return quillvane::bench::run_job(std::move(c));
}

#ifdef QUILLVANE_BENCH_CLI
// One command-line job, its preview selection and set-up included: the exit status stands for the counts.
JobResult run_cli_job(Job job, const fs::path& root, const fs::path& key_file, int files) {
    cli::CliOptions o;
    o.command = job == Job::ENCRYPT ? cli::Command::ENCRYPT : cli::Command::DECRYPT;
    o.paths = {root.string()};
    o.key_file = key_file.string();
    o.quiet = true;
    const auto start = std::chrono::steady_clock::now();
    const int status = cli::run_command(o);
    JobResult r;
    r.seconds = seconds_since(start);
    r.ok = status == 0 ? files : 0;
    r.err = status == 0 ? 0 : 1;
    ::sync();
    return r;
}
#endif

void report(const char* what, double s, int files, double floor) {
    std::printf("  %-30s %8.2f s  %8.0f files/s  %6.3f ms/file  %5.2fx floor\n", what, s, files / s,
                1000.0 * s / files, s / floor);
}

}  // namespace

int main(int argc, char** argv) {
    // Always a fresh folder of our own, removed at the end with everything in it.
    const fs::path base = argc > 1 && argv[1][0] != '\0' ? fs::absolute(argv[1]) : fs::current_path();
    const fs::path root = base / ("bench-many-files-" + random_hex_id());
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::size_t kib = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4;
    if (files <= 0) {
        std::fprintf(stderr, "bench_many_files: the number of files must be positive\n");
        return 2;
    }
    std::printf("bench_many_files: %d files of %zu KiB in %d folders under %s\n", files, kib, FOLDERS,
                root.c_str());
    const std::vector<fs::path> inputs = make_tree(root, files, kib * 1024);
    const SecretBytes key(std::string(32, 'k'));

    const double floor = copy_with_fsync(inputs, kib * 1024);
    const double handover = handover_alone(root, inputs, kib * 1024);

    auto start = std::chrono::steady_clock::now();
    const std::size_t selected = collect_files(Job::ENCRYPT, root, std::nullopt, std::nullopt).size();
    const double selection = seconds_since(start);

    const JobResult enc = run_job(Job::ENCRYPT, root, key);
    const JobResult dec = run_job(Job::DECRYPT, root, key);
#ifdef QUILLVANE_BENCH_CLI
    // The key file lies beside the tree, not in it.
    const fs::path key_dir = base / ("bench-many-files-key-" + random_hex_id());
    fs::create_directories(key_dir);
    {
        File k = File::create_new(key_dir / "bench.key");
        k.write(key.span());
        k.close();
    }
    const JobResult cli_enc = run_cli_job(Job::ENCRYPT, root, key_dir / "bench.key", files);
    const JobResult cli_dec = run_cli_job(Job::DECRYPT, root, key_dir / "bench.key", files);
    fs::remove_all(key_dir);
#endif

    std::printf("results (same run; key-file mode, default chunk size, %d files in flight):\n",
                default_files_in_flight());
    report("copy + fsync file and folder", floor, files, floor);
    report("hand-over alone (no crypto)", handover, files, floor);
    std::printf("  %-30s %8.2f s  (%zu files; part of each job below)\n", "selection alone", selection,
                selected);
    report("worker: encrypt job", enc.seconds, files, floor);
    report("worker: decrypt job", dec.seconds, files, floor);
    bool as_expected = enc.ok == files && dec.ok == files && enc.err == 0 && dec.err == 0;
#ifdef QUILLVANE_BENCH_CLI
    report("command line: encrypt job", cli_enc.seconds, files, floor);
    report("command line: decrypt job", cli_dec.seconds, files, floor);
    std::printf("  command line / worker: encrypt %.2fx, decrypt %.2fx\n", cli_enc.seconds / enc.seconds,
                cli_dec.seconds / dec.seconds);
    as_expected = as_expected && cli_enc.err == 0 && cli_dec.err == 0;
#endif
    if (!as_expected) {
        std::printf("  unexpected counts: encrypt %d ok %d err, decrypt %d ok %d err\n", enc.ok, enc.err,
                    dec.ok, dec.err);
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
