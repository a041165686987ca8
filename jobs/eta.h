// The remaining time of a password job. Argon2id runs dominate such a job, so the estimate counts
// them apart from the rest: the derivations still expected times their measured mean, plus the other
// work per file as measured so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quillvane {

struct EtaFigures {
    int files_total = 0;
    int files_done = 0;
    int derivations = 0;            // Argon2id runs measured so far
    double derivation_seconds = 0;  // their wall time together
    double elapsed_seconds = 0;     // since the job started
    // Derivations each remaining file will cost when known in advance (1 when every file derives its
    // own key, 0 when the job derived once); otherwise the rate seen so far is used.
    std::optional<double> derivations_per_file;
};

// Seconds left, or no value before the first derivation has been measured or when nothing is left.
std::optional<double> remaining_seconds(const EtaFigures& f);

// "about 0:07 left", "about 1:02:03 left".
std::string remaining_text(double seconds);

// The figures of one job as it runs: derivations are noted from any thread, the rest on the job's.
class JobEta {
  public:
    JobEta(int files_total, std::optional<double> derivations_per_file);
    void derivation(double seconds);
    void file_done();
    std::optional<double> remaining_seconds() const;

  private:
    mutable std::mutex lock_;
    EtaFigures figures_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace quillvane
