// The final status line, built from counts.
#include "ui/status_line.h"

namespace quillvane {

// Converts the status text to a QString and chooses between its long and short forms by pixel
// width.
QString _final_status(const StatusCounts& counts, bool notes) {
    return QString::fromStdString(final_status_text(counts, notes));
}

QString _final_status_fitting(const StatusCounts& counts, const QFontMetrics& metrics, int width) {
    QString full = _final_status(counts, true);
    // A line exactly width pixels wide still fits.
    if (metrics.horizontalAdvance(full) <= width) {
        return full;
    }
    return _final_status(counts, false);
}

}  // namespace quillvane
