// The final status line, built from counts.
#include "ui/status_line.h"

#include <QLocale>
#include <QStringList>

namespace quillvane {

namespace {

// English texts throughout, with their thousands separators: 1,203.
QString count_text(std::uint64_t n) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qulonglong>(n));
}

}  // namespace

QString _final_status(const StatusCounts& c, bool notes) {
    const bool encrypting = c.job == Job::ENCRYPT;
    struct Part {
        std::uint64_t count;
        const char* words;
        const char* note;
        bool always;
    };
    const Part parts[] = {
        {c.done, encrypting ? "encrypted" : "decrypted", nullptr, true},
        {c.renamed, "renamed", nullptr, false},
        {c.kept, "kept", "both versions", false},
        {c.skipped, "skipped", encrypting ? "still readable" : "left as they are", false},
        {c.not_processed, "not processed", encrypting ? "still readable" : "still encrypted", false},
        {c.failed, "failed", nullptr, false},
    };
    QStringList shown;
    for (const Part& p : parts) {
        if (p.count == 0 && !p.always) {
            continue;
        }
        QString text = count_text(p.count) + QLatin1Char(' ') + QLatin1String(p.words);
        if (notes && p.note != nullptr) {
            text += QStringLiteral(" (") + QLatin1String(p.note) + QLatin1Char(')');
        }
        shown << text;
    }
    return (c.cancelled ? QStringLiteral("Cancelled: ") : QStringLiteral("Completed: ")) +
           shown.join(QStringLiteral(" \u00b7 "));
}

QString _final_status_fitting(const StatusCounts& counts, const QFontMetrics& metrics, int width) {
    QString full = _final_status(counts, true);
    if (metrics.horizontalAdvance(full) <= width) {
        return full;
    }
    return _final_status(counts, false);
}

}  // namespace quillvane
