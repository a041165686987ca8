// The final status line of a job: every count that is not zero, each with its few words, never cut.
#pragma once

#include <cstdint>

#include <QFontMetrics>
#include <QString>

#include "jobs/job.h"

namespace quillvane {

// How a job ended and what became of its files.
struct StatusCounts {
    Job job = Job::ENCRYPT;
    bool cancelled = false;
    std::uint64_t done = 0;           // encrypted or decrypted
    std::uint64_t renamed = 0;        // decrypted under another name than the one stored
    std::uint64_t kept = 0;           // changed while processed: input and output both kept
    std::uint64_t skipped = 0;        // left alone with a reason
    std::uint64_t not_processed = 0;  // not reached: cancelled or stopped
    std::uint64_t failed = 0;
};

// "Completed: 1,203 encrypted · 3 skipped (still readable) · 1 failed". The count of done files always
// shows, every other count when it is not zero. Without `notes`, the words in brackets are left out.
QString _final_status(const StatusCounts& counts, bool notes = true);

// The fullest form of the line that fits `width` pixels: with the notes, else without them. Counts are
// never left out, so the shortest form is given even when it does not fit.
QString _final_status_fitting(const StatusCounts& counts, const QFontMetrics& metrics, int width);

}  // namespace quillvane
