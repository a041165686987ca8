// The estimate of a password job's remaining time.
#include "jobs/eta.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quillvane {

// The estimate is the files left times the cost of one file: expected derivations at their mean
// time, plus the other work.
std::optional<double> remaining_seconds(const EtaFigures& f) {
    const int left = f.files_total - f.files_done;
    // Until a derivation is measured the mean below would divide by zero, and with no file left
    // there is nothing to estimate.
    if (f.derivations <= 0 || left <= 0) {
        return std::nullopt;
    }
    const double per_derivation = f.derivation_seconds / f.derivations;
    double rate = 1.0;
    if (f.derivations_per_file) {
        rate = *f.derivations_per_file;
    } else if (f.files_done > 0) {
        // Capped at 1 because derivations can run ahead of finished files: 3 for 2 files gives 1,
        // while 1 for 4 gives 0.25.
        rate = std::min(1.0, static_cast<double>(f.derivations) / f.files_done);
    }
    // Derivations on several threads can add up to more than the elapsed time, hence the floor of
    // zero.
    const double other_per_file =
        f.files_done > 0 ? std::max(0.0, f.elapsed_seconds - f.derivation_seconds) / f.files_done : 0.0;
    // With 4 of 10 files done, 4 derivations taking 8 s and 12 s elapsed: 6 * (1 * 2 + 1) = 18 s.
    return left * (rate * per_derivation + other_per_file);
}

std::string remaining_text(double seconds) {
    // Rounded before it is split, so 59.6 reads 1:00 and not 0:60.
    const auto s = static_cast<unsigned long long>(std::llround(std::max(0.0, seconds)));
    char buf[64];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "about %llu:%02llu:%02llu left", s / 3600, (s / 60) % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "about %llu:%02llu left", s / 60, s % 60);
    }
    return buf;
}

JobEta::JobEta(int files_total, std::optional<double> derivations_per_file)
    : start_(std::chrono::steady_clock::now()) {
    figures_.files_total = files_total;
    figures_.derivations_per_file = derivations_per_file;
}

void JobEta::derivation(double seconds) {
    const std::lock_guard guard(lock_);
    figures_.derivations += 1;
    figures_.derivation_seconds += seconds;
}

void JobEta::file_done() {
    const std::lock_guard guard(lock_);
    figures_.files_done += 1;
}

std::optional<double> JobEta::remaining_seconds() const {
    EtaFigures now;
    {
        // Copied under the lock so that the derivation count and its seconds belong together.
        const std::lock_guard guard(lock_);
        now = figures_;
    }
    now.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return quillvane::remaining_seconds(now);
}

}  // namespace quillvane
