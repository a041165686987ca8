// The failures of a job, worded for a user who has no log to read.
#include "ui/failure_report.h"

#include <QFileInfo>

#include <map>

namespace quillvane {

// Turns a job's failed files into text of different lengths. group_failures gives one line per
// reason, failure_line puts as many of such lines as fit behind a verdict, and failure_details
// lists the files one by one up to a limit. The functions share no state, and what counts as
// fitting is left to the caller.
QStringList group_failures(const std::vector<FileFailure>& failures) {
    std::vector<QString> order;
    // The map sorts by reason, so order keeps the sequence in which the reasons first appeared.
    std::map<QString, std::vector<const FileFailure*>> by_reason;
    for (const FileFailure& f : failures) {
        auto& group = by_reason[f.reason];
        if (group.empty()) {
            order.push_back(f.reason);
        }
        group.push_back(&f);
    }
    QStringList lines;
    for (const QString& reason : order) {
        const auto& group = by_reason[reason];
        QString line = QStringLiteral("%1 \u00d7 %2").arg(group.size()).arg(reason);
        if (group.size() == 1) {
            const FileFailure& only = *group.front();
            line +=
                QStringLiteral(": ") + (only.name.isEmpty() ? QFileInfo(only.path).fileName() : only.name);
        }
        lines << line;
    }
    return lines;
}

QString failure_line(const QString& verdict, const QStringList& groups,
                     const std::function<bool(const QString&)>& fits) {
    // Longest version first: with 3 groups it tries all, then 2 with "; 1 more in Details…", then
    // 1. With no groups, the bare verdict is returned without asking fits.
    for (qsizetype shown = groups.size(); shown > 0; --shown) {
        QString line = verdict + QStringLiteral(" ") + groups.mid(0, shown).join(QStringLiteral("; "));
        if (shown < groups.size()) {
            line += QStringLiteral("; %1 more in Details\u2026").arg(groups.size() - shown);
        }
        if (fits(line)) {
            return line;
        }
    }
    return verdict;
}

QString failure_details(const QString& status, const std::vector<FileFailure>& failures,
                        std::size_t max_listed) {
    if (failures.empty()) {
        return status;
    }
    QString text = status + QStringLiteral("\n\nFailed files:");
    for (std::size_t i = 0; i < failures.size() && i < max_listed; ++i) {
        // Both values go in through one arg call, so a "%2" inside a path is not taken for a
        // placeholder.
        text += QStringLiteral("\n%1 \u2014 %2").arg(failures[i].path, failures[i].reason);
    }
    if (failures.size() > max_listed) {
        text += QStringLiteral("\n\u2026 and %1 more").arg(failures.size() - max_listed);
    }
    return text;
}

}  // namespace quillvane
