// One 1 GiB file on disk through encrypt_file and decrypt_file (key-file mode, 8 MiB chunks) and through
// the quillvane-cli program (the same, with process start, selection and the worker around it), beside
// the physical floor (cp + fsync of the same file) and, where installed, age (X25519 recipient) and
// gpg --symmetric without compression, all measured in the same run; and our peak RSS.
//
// Usage: bench_files [folder] [MiB]   (default: a fresh folder under the current one, 1024 MiB)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/random_id.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "fs/file.h"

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

void report(const char* what, double s, double mib, double floor) {
    if (s < 0) {
        std::printf("  %-34s failed\n", what);
        return;
    }
    std::printf("  %-34s %7.2f s  %8.1f MiB/s  %5.2fx floor\n", what, s, mib / s, s / floor);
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

    // Warm the page cache the same way for everyone, then the floor: cp + fsync.
    timed_shell("cat " + q(input) + " > /dev/null");
    const double floor =
        timed_shell("cp " + q(input) + " " + q(dir / "copy.bin") + " && sync " + q(dir / "copy.bin"));
    fs::remove(dir / "copy.bin");

    const SecretBytes key(std::string(32, 'k'));
    EncryptOptions eo;
    eo.chunk_bytes = 8 << 20;
    eo.root_folder = dir;
    fs::create_directories(dir / "ours");
    fs::copy_file(input, dir / "ours/input.bin");
    timed_shell("sync");
    auto start = std::chrono::steady_clock::now();
    const fs::path container = encrypt_file(dir / "ours/input.bin", nullptr, &key, eo);
    const double enc = seconds_since(start);
    const long rss_enc = peak_rss_mib();
    start = std::chrono::steady_clock::now();
    decrypt_file(container, nullptr, &key, {});
    const double dec = seconds_since(start);
    const long rss_dec = peak_rss_mib();

    std::printf("results (same run, page cache warm):\n");
    report("cp + fsync (floor)", floor, size, floor);
    report("quillvane encrypt_file", enc, size, floor);
    report("quillvane decrypt_file", dec, size, floor);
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
               floor);
        report("quillvane-cli verify", timed_shell(cli + "verify " + q(job)), size, floor);
        report("quillvane-cli decrypt", timed_shell(cli + "decrypt " + q(job)), size, floor);
        fs::remove_all(job);
    }
#else
    std::printf("  quillvane-cli: not built\n");
#endif

    if (have("age") && have("age-keygen")) {
        timed_shell("age-keygen -o " + q(dir / "age.key") + " 2>/dev/null");
        const std::string recipient = "$(age-keygen -y " + q(dir / "age.key") + ")";
        report("age -r (X25519) encrypt",
               timed_shell("age -r " + recipient + " -o " + q(dir / "in.age") + " " + q(input) + " && sync " +
                           q(dir / "in.age")),
               size, floor);
        report("age -d decrypt",
               timed_shell("age -d -i " + q(dir / "age.key") + " -o " + q(dir / "out.age.bin") + " " +
                           q(dir / "in.age") + " && sync " + q(dir / "out.age.bin")),
               size, floor);
    } else {
        std::printf("  age: not installed\n");
    }
    if (have("gpg")) {
        const fs::path home = dir / "gnupg";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all);
        const std::string gpg = "gpg --homedir " + q(home) +
                                " --batch --yes --quiet --pinentry-mode loopback --passphrase bench ";
        report("gpg --symmetric (no compression)",
               timed_shell(gpg + "--symmetric --compress-algo none -o " + q(dir / "in.gpg") + " " + q(input) +
                           " && sync " + q(dir / "in.gpg")),
               size, floor);
        report("gpg --decrypt",
               timed_shell(gpg + "--decrypt -o " + q(dir / "out.gpg.bin") + " " + q(dir / "in.gpg") +
                           " 2>/dev/null && sync " + q(dir / "out.gpg.bin")),
               size, floor);
    } else {
        std::printf("  gpg: not installed\n");
    }
    timed_shell("gpgconf --homedir " + q(dir / "gnupg") + " --kill gpg-agent >/dev/null 2>&1");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
