// Progress on standard error: one line redrawn in place on a terminal (files done of the total, bytes of
// the current file, speed and an estimate), plain lines otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/printable.h"

namespace quillvane::cli {

enum class ProgressMode { TERMINAL, LINES, OFF };

// "0 B", "1023 B", "1.5 KiB", "12.0 MiB": one decimal above bytes.
std::string human_bytes(std::uint64_t n);
// "0:07", "12:34", "1:02:03".
std::string clock_text(std::uint64_t seconds);

// The in-place line: "[3/10] name  12.0 MiB / 40.0 MiB  31%  85.2 MiB/s  ETA 0:01", cut to `columns`.
std::string progress_line(int index, int total, const std::string& name, std::uint64_t done,
                          std::uint64_t file_total, double bytes_per_second, int columns);

class ProgressDisplay {
  public:
    explicit ProgressDisplay(ProgressMode mode);
    ~ProgressDisplay();

    // File `index` (from 1) of `total` begins.
    void file_started(int index, int total, const std::string& name);
    // Plaintext bytes of the current file.
    void bytes(std::uint64_t done, std::uint64_t total);
    // The job's estimate of its remaining time, shown after the current file's figures from now on.
    void job_remaining(double seconds);
    // Writes one whole line to standard error, keeping the progress line intact below it.
    void message(const std::string& line);
    // Removes the progress line (before the summary).
    void finish();

  private:
    void draw(bool force);
    void erase();

    ProgressMode mode_;
    int index_ = 0;
    int total_ = 0;
    std::string name_;
    std::uint64_t done_ = 0;
    std::uint64_t file_total_ = 0;
    std::string remaining_;  // "  (job: about 1:23 left)", or empty
    std::chrono::steady_clock::time_point file_start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;
};

}  // namespace quillvane::cli
