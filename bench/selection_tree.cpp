// Selection over a large tree: time of the walk and of collect_files, and the peak memory of each.
//
// Usage: selection_tree [folders [files_per_folder]]   (default 100 x 1000 = 100,000 files)
// The phases run from the least to the most memory, so each peak reading belongs to its phase.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/selection.h"

namespace fs = std::filesystem;
using quillvane::collect_files;
using quillvane::Job;

namespace {

// On Linux ru_maxrss is given in KiB and is the high-water mark of the whole process. It never
// falls, so a phase that needs less than an earlier one reports the earlier peak again.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename F>
void phase(const char* what, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    // The selected list is built and freed inside run(), so its release is part of the timed span;
    // the peak read afterwards still includes it.
    const std::size_t n = run();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %8zu paths  %7.3f s  peak RSS %ld KiB\n", what, n, secs, peak_rss_kib());
}

}  // namespace

int main(int argc, char** argv) {
    const int folders = argc > 1 ? std::atoi(argv[1]) : 100;
    const int per_folder = argc > 2 ? std::atoi(argv[2]) : 1000;
    // mkdtemp replaces the six X characters in place, which is why it gets a mutable string and
    // why root is taken from templ only after the call.
    std::string templ = (fs::temp_directory_path() / "quillvane-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        return 1;
    }
    const fs::path root = templ;
    for (int d = 0; d < folders; ++d) {
        const fs::path dir = root / ("folder" + std::to_string(d)) / "inner";
        fs::create_directories(dir);
        for (int f = 0; f < per_folder; ++f) {
            // Even numbers become .pdf and odd ones .txt, so with 1000 files per folder the pdf
            // filter below finds 500 in each and the md filter finds none.
            std::ofstream(dir / ("file" + std::to_string(f) + (f % 2 ? ".txt" : ".pdf"))) << 'x';
        }
    }
    std::printf("tree: %d folders x %d files\n", folders, per_folder);
    phase("baseline", [] { return std::size_t{0}; });
    phase("walk only (safe_rglob)", [&] {
        std::size_t n = 0;
        for (const fs::path& p : quillvane::safe_rglob(root, "*")) {
            n += p.empty() ? 0 : 1;
        }
        return n;
    });
    const quillvane::ProgramPaths none{};
    phase("collect_files, filter selects none", [&] {
        return collect_files(Job::ENCRYPT, root, quillvane::parse_filters("md"), std::nullopt, true, none)
            .size();
    });
    phase("collect_files, half selected", [&] {
        return collect_files(Job::ENCRYPT, root, quillvane::parse_filters("pdf"), std::nullopt, true, none)
            .size();
    });
    phase("collect_files, all selected",
          [&] { return collect_files(Job::ENCRYPT, root, std::nullopt, std::nullopt, true, none).size(); });
    // The error_code overload keeps a failed clean-up from throwing out of main after the figures
    // have been printed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
