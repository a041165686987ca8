// The final status line of a job: every count that is not zero, each with its few words, never cut.
#pragma once

#include <QFontMetrics>
#include <QString>

#include "jobs/account_text.h"

namespace quillvane {

// final_status_text() as the window shows it.
QString _final_status(const StatusCounts& counts, bool notes = true);

// The fullest form of the line that fits `width` pixels: with the notes, else without them. Counts are
// never left out, so the shortest form is given even when it does not fit.
QString _final_status_fitting(const StatusCounts& counts, const QFontMetrics& metrics, int width);

}  // namespace quillvane
