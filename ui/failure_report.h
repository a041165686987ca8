// Why the files of a job failed, in words for the window: grouped by reason, and file by file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace quillvane {

// A failed file of a job: its path, the plain reason of its failure description, and the name the
// user knows it by (a container's stored name; empty: the path's file name).
struct FileFailure {
    QString path;
    QString reason;
    QString name;
};

// One line per reason, in the order each first failed: "7 × Wrong password or key"; a reason
// that only one file has names that file: "1 × Damaged or altered: photo.jpg".
QStringList group_failures(const std::vector<FileFailure>& failures);

// `verdict` and the groups after it, as many whole ones as `fits` takes, in order, and a count of
// the rest ("2 more in Details…"): a reason is never cut.
QString failure_line(const QString& verdict, const QStringList& groups,
                     const std::function<bool(const QString&)>& fits);

// The status line's tooltip: `status`, then "Failed files:" and each failed file's path and reason, at
// most `max_listed` of them and a count of the rest.
QString failure_details(const QString& status, const std::vector<FileFailure>& failures,
                        std::size_t max_listed = 30);

}  // namespace quillvane
