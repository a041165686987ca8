// A tree of many small files for the job benchmarks, and a worker job timed over it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/file.h"
#include "jobs/account_text.h"
#include "jobs/worker.h"

namespace quillvane::bench {

inline constexpr int FOLDERS = 100;

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `files` files of `bytes` pseudo-random bytes each, spread over FOLDERS sub-folders of `root`.
inline std::vector<std::filesystem::path> make_tree(const std::filesystem::path& root, int files,
                                                    std::size_t bytes) {
    std::vector<std::uint8_t> content(bytes);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < files; ++i) {
        const std::filesystem::path folder = root / ("folder" + std::to_string(i % FOLDERS));
        std::filesystem::create_directories(folder);
        for (auto& b : content) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<std::uint8_t>(x);
        }
        const std::filesystem::path p = folder / ("file" + std::to_string(i) + ".dat");
        File f = File::create_truncate(p);
        f.write(content);
        f.close();
        out.push_back(p);
    }
    ::sync();
    return out;
}

struct JobResult {
    double seconds = 0;
    int ok = 0;
    int err = 0;
};

// One job on this thread, as the window's job thread runs it, followed by a sync (not timed). A job
// that fails as a whole, or is refused, counts one error.
inline JobResult run_job(JobSettings settings) {
    Worker worker(std::move(settings));
    struct Count final : JobEvents {
        JobResult* r;
        explicit Count(JobResult* result) : r(result) {}
        void job_finished(const JobAccount& a) override {
            r->ok = a.done;
            r->err = failures_counted(a);
        }
    };
    JobResult r;
    Count count(&r);
    const auto start = std::chrono::steady_clock::now();
    worker.run(count);
    r.seconds = seconds_since(start);
    ::sync();
    return r;
}

}  // namespace quillvane::bench
