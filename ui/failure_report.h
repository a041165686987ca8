// Why the files of a job failed, in words for the window: grouped by reason, and file by file.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quillvane {

// A failed file of a job: its path and why, as the worker words it.
struct FileFailure {
    QString path;
    QString reason;
};

// One line per reason, in the order each first failed: "7 × invalid password/key (KCV)"; a reason
// that only one file has names that file: "1 × integrity check failed: photo.jpg".
QStringList _group_failures(const std::vector<FileFailure>& failures);

// The status line's tooltip: `status`, then "Failed files:" and each failed file's path and reason, at
// most `max_listed` of them and a count of the rest.
QString _failure_details(const QString& status, const std::vector<FileFailure>& failures,
                         std::size_t max_listed = 30);

}  // namespace quillvane
