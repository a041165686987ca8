// Drawing progress. The terminal line is redrawn at most ten times a second; everything else written to
// standard error first erases it, so diagnostics never mix with a half-drawn line.
#include "cli/progress.h"

#include <cstdio>

#include "cli/printable.h"
#include "cli/terminal.h"
#include "jobs/eta.h"

namespace quillvane::cli {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

void write_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

// 1536 is divided once and gives "1.5 KiB"; plain bytes are printed from the integer, without a
// decimal. The test on u stops at the last unit, so larger numbers stay in PiB.
std::string human_bytes(std::uint64_t n) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double x = static_cast<double>(n);
    std::size_t u = 0;
    while (x >= 1024.0 && u + 1 < std::size(units)) {
        x /= 1024.0;
        ++u;
    }
    return (u == 0 ? std::to_string(n) : one_decimal(x)) + " " + units[u];
}

// Hours appear only when there are any: 67 gives "1:07", 3723 gives "1:02:03".
std::string clock_text(std::uint64_t seconds) {
    char buf[48];
    const std::uint64_t h = seconds / 3600;
    const std::uint64_t m = (seconds / 60) % 60;
    const std::uint64_t s = seconds % 60;
    if (h > 0) {
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    } else {
        std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    }
    return buf;
}

std::string progress_line(int index, int total, const std::string& name, std::uint64_t done,
                          std::uint64_t file_total, double bytes_per_second, int columns) {
    std::string tail = "  " + human_bytes(done) + " / " + human_bytes(file_total);
    if (file_total > 0) {
        // The percentage is rounded down and done is capped at the total: 999 of 1000 shows 99%,
        // 1200 of 1000 shows 100%.
        const std::uint64_t clamped = done < file_total ? done : file_total;
        tail += "  " + std::to_string(clamped * 100 / file_total) + "%";
    }
    if (bytes_per_second > 0) {
        tail += "  " + human_bytes(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
        // Guards the unsigned subtraction, which would wrap if done passed the total.
        if (file_total > done) {
            tail += "  ETA " + clock_text(static_cast<std::uint64_t>(static_cast<double>(file_total - done) /
                                                                     bytes_per_second));
        }
    }
    const std::string head = "[" + std::to_string(index) + "/" + std::to_string(total) + "] ";
    std::string shown = printable(name);
    // One column stays free so that a full line does not wrap: a carriage return goes back only to
    // the start of the current row.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 79;
    const std::size_t fixed = head.size() + tail.size();
    if (fixed + shown.size() > room) {
        // Keep the end of the name, which tells files apart; cut at a character boundary.
        const std::size_t keep = room > fixed + 1 ? room - fixed - 1 : 0;
        // With a room of 79 and 60 bytes of head and figures, keep is 18, as the ellipsis takes
        // the remaining column. When keep is 0, only the ellipsis is shown.
        std::size_t from = shown.size() - std::min(keep, shown.size());
        while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) {
            ++from;
        }
        shown = "\u2026" + shown.substr(from);
    }
    return head + shown + tail;
}

ProgressDisplay::ProgressDisplay(ProgressMode mode) : mode_(mode) {}

ProgressDisplay::~ProgressDisplay() {
    finish();
}

// Resets the figures before drawing, so that the new name is never shown with the last file's
// bytes. remaining_ is kept, since it belongs to the job.
void ProgressDisplay::file_started(int index, int total, const std::string& name) {
    index_ = index;
    total_ = total;
    name_ = name;
    done_ = 0;
    file_total_ = 0;
    file_start_ = std::chrono::steady_clock::now();
    if (mode_ == ProgressMode::LINES) {
        write_stderr("[" + std::to_string(index) + "/" + std::to_string(total) + "] " + printable(name) +
                     remaining_ + "\n");
    }
    draw(true);
}

void ProgressDisplay::bytes(std::uint64_t done, std::uint64_t total) {
    done_ = done;
    file_total_ = total;
    // The last update of a file is drawn even within the redraw interval, so the line ends on its
    // full size.
    draw(done == total);
}

void ProgressDisplay::job_remaining(double seconds) {
    remaining_ = "  (job: " + remaining_text(seconds) + ")";
}

void ProgressDisplay::message(const std::string& line) {
    erase();
    write_stderr(line + "\n");
    draw(true);
}

// Setting index_ to 0 makes draw do nothing until the next file_started. A second call, such as
// the destructor's, finds drawn_ false and writes nothing.
void ProgressDisplay::finish() {
    erase();
    index_ = 0;
}

void ProgressDisplay::erase() {
    if (mode_ == ProgressMode::TERMINAL && drawn_) {
        write_stderr("\r\033[K");
        drawn_ = false;
    }
}

void ProgressDisplay::draw(bool force) {
    if (mode_ != ProgressMode::TERMINAL || index_ == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // drawn_ in the test lets a line that was erased come back without waiting.
    if (!force && drawn_ && now - last_draw_ < REDRAW_INTERVAL) {
        return;
    }
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - file_start_).count();
    // Up to 0.2 seconds the speed is given as 0, which makes progress_line leave out speed and
    // ETA; this also avoids dividing by zero.
    const double speed = seconds > 0.2 ? static_cast<double>(done_) / seconds : 0.0;
    write_stderr("\r\033[K" +
                 progress_line(index_, total_, name_, done_, file_total_, speed,
                               stderr_columns() - static_cast<int>(remaining_.size())) +
                 remaining_);
    drawn_ = true;
}

}  // namespace quillvane::cli
