// Password jobs over many small files through the worker, in one run with the default Argon2id
// parameters: a key-file job; a password job that derives once per job; a password job that derives
// once per file; the decryption of each; and a decryption with a wrong password, which ends after the
// key check of its first container. Beside them, one derivation alone, the unit of the goals:
//   one-derivation job <= 1.2 x (key-file job + one derivation), encrypt and decrypt;
//   wrong-password decryption <= 1.5 derivations.
//
// Usage: bench_password_jobs [folder] [files] [KiB] [per-file files] [rounds]
// (a fresh folder is made inside `folder`, default the current one; default 1000 files of 4 KiB; the
// per-file-derivation rows take `per-file files`, default the same number, as each file costs a full
// derivation there: 0 leaves those rows out; 2 rounds of the other rows, see below).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/job_bench.h"
#include "engine/derived_key.h"
#include "fs/random_id.h"
#include "jobs/worker.h"

namespace fs = std::filesystem;
using namespace quillvane;
using quillvane::bench::JobResult;
using quillvane::bench::make_tree;
using quillvane::bench::seconds_since;

namespace {

// One job with the default parameters and the given secret.
JobResult run_job(Job job, const fs::path& root, const SecretBytes* password, const SecretBytes* key,
                  bool derive_once) {
    JobSettings c;
    c.job = job;
    c.folder = root;
    if (password != nullptr) {
        c.password = *password;
    }
    if (key != nullptr) {
        c.filekey = *key;
    }
    c.derive_once = derive_once;
    return quillvane::bench::run_job(std::move(c));
}

bool report(const char* what, const JobResult& r, int files, int expect_ok, int expect_err) {
    std::printf("  %-44s %9.2f s  %8.3f ms/file  (%d ok, %d failed)\n", what, r.seconds,
                1000.0 * r.seconds / files, r.ok, r.err);
    if (r.ok != expect_ok || r.err != expect_err) {
        std::printf("    unexpected counts: expected %d ok, %d failed\n", expect_ok, expect_err);
        return false;
    }
    return true;
}

void goal(const char* what, double value, double limit) {
    std::printf("  %-44s %9.2f s  limit %9.2f s  ratio %5.3f  %s\n", what, value, limit, value / limit,
                value <= limit ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path base = argc > 1 && argv[1][0] != '\0' ? fs::absolute(argv[1]) : fs::current_path();
    const fs::path root = base / ("bench-password-jobs-" + random_hex_id());
    const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::size_t kib = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4;
    const int per_file = argc > 4 ? std::atoi(argv[4]) : files;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 2;
    if (files <= 0 || per_file < 0 || rounds <= 0) {
        std::fprintf(stderr, "bench_password_jobs: the numbers of files must be positive\n");
        return 2;
    }
    std::printf("bench_password_jobs: %d files of %zu KiB (%d for per-file derivation) under %s\n", files,
                kib, per_file, root.c_str());
    std::printf("Argon2id defaults t %u, m %u KiB, p %u; %d small files in flight\n", DEFAULT_ARGON_T,
                DEFAULT_ARGON_M, DEFAULT_ARGON_P, default_files_in_flight());
    const SecretBytes key(std::string(32, 'k'));
    const SecretBytes password("correct horse battery staple");
    const SecretBytes wrong("correct horse battery stapler");
    make_tree(root / "keyfile", files, kib * 1024);
    make_tree(root / "once", files, kib * 1024);
    if (per_file > 0) {
        make_tree(root / "per-file", per_file, kib * 1024);
    }

    // Other processes share the machine: the one-derivation and key-file rows run in `rounds` rounds,
    // in alternating order, and each row keeps its best time (the derivation too), so that a busy
    // moment does not decide the comparison. Each row is printed as soon as it is measured.
    std::printf("results (same run; %d rounds, alternating order):\n", rounds);
    double derivation = 0;
    JobResult key_enc, key_dec, once_enc, once_dec, wrong_dec;
    bool ok = true;
    const auto keep_best = [](JobResult& best, const JobResult& r, int round) {
        if (round == 0 || r.seconds < best.seconds) {
            best = r;
        }
    };
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        DerivedMasterKey::from_password(password, DEFAULT_ARGON_T, DEFAULT_ARGON_M, DEFAULT_ARGON_P,
                                        std::nullopt);
        const double d = seconds_since(start);
        derivation = round == 0 ? d : std::min(derivation, d);
        std::printf("  %-44s %9.2f s\n", "one Argon2id derivation alone", d);
        const auto key_rows = [&] {
            const JobResult enc = run_job(Job::ENCRYPT, root / "keyfile", nullptr, &key, false);
            ok = report("key file: encrypt", enc, files, files, 0) && ok;
            const JobResult dec = run_job(Job::DECRYPT, root / "keyfile", nullptr, &key, false);
            ok = report("key file: decrypt", dec, files, files, 0) && ok;
            keep_best(key_enc, enc, round);
            keep_best(key_dec, dec, round);
        };
        const auto once_rows = [&] {
            const JobResult enc = run_job(Job::ENCRYPT, root / "once", &password, nullptr, true);
            ok = report("password, one derivation per job: encrypt", enc, files, files, 0) && ok;
            const JobResult wrong_r = run_job(Job::DECRYPT, root / "once", &wrong, nullptr, false);
            ok = report("password, wrong: decrypt (stops at once)", wrong_r, files, 0, 1) && ok;
            const JobResult dec = run_job(Job::DECRYPT, root / "once", &password, nullptr, false);
            ok = report("password, one derivation per job: decrypt", dec, files, files, 0) && ok;
            keep_best(once_enc, enc, round);
            keep_best(wrong_dec, wrong_r, round);
            keep_best(once_dec, dec, round);
        };
        if (round % 2 == 0) {
            key_rows();
            once_rows();
        } else {
            once_rows();
            key_rows();
        }
    }
    std::printf("best of %d:\n", rounds);
    std::printf("  %-44s %9.2f s\n", "one Argon2id derivation alone", derivation);
    report("key file: encrypt", key_enc, files, files, 0);
    report("key file: decrypt", key_dec, files, files, 0);
    report("password, one derivation per job: encrypt", once_enc, files, files, 0);
    report("password, one derivation per job: decrypt", once_dec, files, files, 0);
    report("password, wrong: decrypt (stops at once)", wrong_dec, files, 0, 1);
    std::printf("goals:\n");
    goal("one-derivation encrypt vs 1.2 x (key + 1 derivation)", once_enc.seconds,
         1.2 * (key_enc.seconds + derivation));
    goal("one-derivation decrypt vs 1.2 x (key + 1 derivation)", once_dec.seconds,
         1.2 * (key_dec.seconds + derivation));
    goal("wrong password vs 1.5 derivations", wrong_dec.seconds, 1.5 * derivation);
    if (per_file > 0) {
        const JobResult per_enc = run_job(Job::ENCRYPT, root / "per-file", &password, nullptr, false);
        ok = report("password, one derivation per file: encrypt", per_enc, per_file, per_file, 0) && ok;
        const JobResult per_dec = run_job(Job::DECRYPT, root / "per-file", &password, nullptr, false);
        ok = report("password, one derivation per file: decrypt", per_dec, per_file, per_file, 0) && ok;
    }
    fs::remove_all(root);
    return ok ? 0 : 1;
}
