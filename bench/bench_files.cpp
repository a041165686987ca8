// One 1 GiB file on disk through encrypt_file and decrypt_file (key-file mode, 8 MiB chunks) and through
// the quillvane-cli program (the same, with process start, selection and the worker around it), beside
// the two limits the format sets (one pass of BLAKE2s over the same number of bytes, and the disk: cp +
// sync of the same file), encryption once more with the read-back check of --verify-before-remove, and,
// where installed, age (X25519 recipient) and gpg --symmetric without
// compression, each with and without a sync of its output; all measured in the same run; and our peak
// RSS. Our ratio is to the larger of the two limits. Every input is in the page cache when its timing
// starts, a container too.
//
// Usage: bench_files [folder] [MiB]   (default: a fresh folder under the current one, 1024 MiB)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/crypto.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "fs/file.h"
#include "fs/random_id.h"

namespace fs = std::filesystem;
using namespace quillvane;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_mib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns its wall time, or a negative value when it failed.
double timed_shell(const std::string& cmd) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(start);
    return rc == 0 ? s : -1.0;
}

std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

void make_input(const fs::path& p, std::uint64_t bytes) {
    File f = File::create_truncate(p);
    std::vector<std::uint8_t> block(8 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    for (std::uint64_t done = 0; done < bytes; done += block.size()) {
        f.write(std::span(block).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done))));
    }
    f.fsync();
    f.close();
}

// One pass of BLAKE2s-256 over `mib` MiB, 8 MiB at a time, in memory: the best of two runs.
double blake2s_alone(std::uint64_t mib) {
    std::vector<std::uint8_t> block(8 << 20, 0x5a);
    double best = 1e30;
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        Blake2s256 digest;
        for (std::uint64_t done = 0; done < (mib << 20); done += block.size()) {
            digest.update(std::span(block).first(
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), (mib << 20) - done))));
        }
        digest.final();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void report(const char* what, double s, double mib, double bound) {
    if (s < 0) {
        std::printf("  %-36s failed\n", what);
        return;
    }
    std::printf("  %-36s %7.2f s  %8.1f MiB/s  %5.2fx bound\n", what, s, mib / s, s / bound);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        argc > 1 ? fs::path(argv[1]) : fs::current_path() / ("bench-files-" + random_hex_id());
    const std::uint64_t mib = argc > 2 ? std::stoull(argv[2]) : 1024;
    fs::create_directories(dir);
    const fs::path input = dir / "input.bin";
    std::printf("bench_files: %llu MiB in %s\n", static_cast<unsigned long long>(mib), dir.c_str());
    make_input(input, mib << 20);
    const double size = static_cast<double>(mib);

    // The two limits: the digest, one sequential pass that nothing can split, and the disk, measured as
    // cp + sync with the page cache warmed the same way for everyone.
    const double hash = blake2s_alone(mib);
    timed_shell("cat " + q(input) + " > /dev/null");
    const double disk =
        timed_shell("cp " + q(input) + " " + q(dir / "copy.bin") + " && sync " + q(dir / "copy.bin"));
    fs::remove(dir / "copy.bin");
    const double bound = std::max(hash, disk);

    const SecretBytes key(std::string(32, 'k'));
    EncryptOptions eo;
    eo.chunk_bytes = 8 << 20;
    eo.root_folder = dir;
    fs::create_directories(dir / "ours");
    fs::copy_file(input, dir / "ours/input.bin");
    timed_shell("sync");
    auto start = std::chrono::steady_clock::now();
    const fs::path container = encrypt_file(dir / "ours/input.bin", nullptr, &key, eo).container;
    const double enc = seconds_since(start);
    const long rss_enc = peak_rss_mib();
    // The container was written past the page cache: warm it as the input was warmed for encrypt.
    timed_shell("cat " + q(container) + " > /dev/null");
    start = std::chrono::steady_clock::now();
    decrypt_file(container, nullptr, &key, {});
    const double dec = seconds_since(start);
    const long rss_dec = peak_rss_mib();
    // Encryption again with the read-back check: each container read from the disk (past the cache)
    // and verified in full before its original goes.
    fs::copy_file(input, dir / "ours/verified.bin");
    timed_shell("cat " + q(dir / "ours/verified.bin") + " > /dev/null && sync");
    eo.verify_before_remove = true;
    start = std::chrono::steady_clock::now();
    encrypt_file(dir / "ours/verified.bin", nullptr, &key, eo);
    const double enc_verified = seconds_since(start);
    eo.verify_before_remove = false;

    std::printf("results (same run, page cache warm; bound = max(BLAKE2s alone, cp + sync)):\n");
    report("BLAKE2s-256 alone (in memory)", hash, size, bound);
    report("cp + sync (disk)", disk, size, bound);
    report("quillvane encrypt_file (with fsync)", enc, size, bound);
    report("  the same, verified from disk", enc_verified, size, bound);
    report("quillvane decrypt_file (with fsync)", dec, size, bound);
    std::printf("  ratios: encrypt %.2f s / %.2f s = %.2fx, decrypt %.2f s / %.2f s = %.2fx (goal 1.2x)\n",
                enc, bound, enc / bound, dec, bound, dec / bound);
    std::printf("  peak RSS after encrypt %ld MiB, after decrypt %ld MiB (bound: 4 x 8 + 32 = 64 MiB)\n",
                rss_enc, rss_dec);
    fs::remove_all(dir / "ours");

#ifdef QUILLVANE_CLI_BINARY
    {
        const fs::path job = dir / "cli";
        fs::create_directories(job);
        fs::copy_file(input, job / "input.bin");
        {
            File k = File::create_truncate(dir / "bench.key");
            k.write(key.span());
            k.close();
        }
        timed_shell("sync");
        const std::string cli = q(QUILLVANE_CLI_BINARY) + " --quiet --key " + q(dir / "bench.key") + " ";
        report("quillvane-cli encrypt (key file)", timed_shell(cli + "encrypt --chunk-mib 8 " + q(job)), size,
               bound);
        timed_shell("cat " + q(job) + "/*.enc > /dev/null");
        report("quillvane-cli verify", timed_shell(cli + "verify " + q(job)), size, bound);
        report("quillvane-cli decrypt", timed_shell(cli + "decrypt " + q(job)), size, bound);
        fs::remove_all(job);
    }
#else
    std::printf("  quillvane-cli: not built\n");
#endif

    // Each peer runs twice: as it is, and followed by a sync of its output as ours is fsynced.
    const auto peer = [&](const char* what, const std::string& cmd, const fs::path& out) {
        report(what, timed_shell(cmd), size, bound);
        fs::remove(out);
        timed_shell("sync");
        report((std::string(what) + " + sync").c_str(), timed_shell(cmd + " && sync " + q(out)), size, bound);
    };
    if (have("age") && have("age-keygen")) {
        timed_shell("age-keygen -o " + q(dir / "age.key") + " 2>/dev/null");
        const std::string recipient = "$(age-keygen -y " + q(dir / "age.key") + ")";
        peer("age -r (X25519) encrypt", "age -r " + recipient + " -o " + q(dir / "in.age") + " " + q(input),
             dir / "in.age");
        peer("age -d decrypt",
             "age -d -i " + q(dir / "age.key") + " -o " + q(dir / "out.age.bin") + " " + q(dir / "in.age"),
             dir / "out.age.bin");
        fs::remove(dir / "in.age");
        fs::remove(dir / "out.age.bin");
    } else {
        std::printf("  age: not installed\n");
    }
    if (have("gpg")) {
        const fs::path home = dir / "gnupg";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all);
        const std::string gpg = "gpg --homedir " + q(home) +
                                " --batch --yes --quiet --pinentry-mode loopback --passphrase bench ";
        peer("gpg --symmetric (no compression)",
             gpg + "--symmetric --compress-algo none -o " + q(dir / "in.gpg") + " " + q(input),
             dir / "in.gpg");
        peer("gpg --decrypt",
             gpg + "--decrypt -o " + q(dir / "out.gpg.bin") + " " + q(dir / "in.gpg") + " 2>/dev/null",
             dir / "out.gpg.bin");
    } else {
        std::printf("  gpg: not installed\n");
    }
    timed_shell("gpgconf --homedir " + q(dir / "gnupg") + " --kill gpg-agent >/dev/null 2>&1");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
