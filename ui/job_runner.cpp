// Events of the job core to the window's signals.
#include "ui/job_runner.h"

#include "common/text.h"
#include "fs/path_relations.h"
#include "jobs/account_text.h"

namespace quillvane {

namespace {

// Runs the job core and passes its callbacks on as Qt signals, while gathering a report for the
// window. run() creates an Events object for the length of one job; its callbacks emit progress
// and status, and entries worth a row are turned into ResultRow and appended to report_.
// job_failed stores its message in failure_, which job_finished sends on a refusal, so the message
// is there only if the core calls them in that order. job_finished completes the report and emits
// it just ahead of finished.
QString to_qstring(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString name_of(const std::filesystem::path& f) {
    return to_qstring(path_display(f.filename()));
}

// DONE shares Skipped with SKIPPED, and a new enumerator would land there too until it gets a
// case.
ResultKind kind_of(FileOutcome what) {
    switch (what) {
        case FileOutcome::KEPT:
            return ResultKind::Kept;
        case FileOutcome::RENAMED:
            return ResultKind::Renamed;
        case FileOutcome::WARNED:
            return ResultKind::Warning;
        case FileOutcome::FAILED:
            return ResultKind::Failed;
        case FileOutcome::NOT_PROCESSED:
            return ResultKind::NotProcessed;
        case FileOutcome::SKIPPED:
        case FileOutcome::DONE:
            break;
    }
    return ResultKind::Skipped;
}

// The name a row shows: the original one where known, else the entry's path within the job folder
// (as the job met it when it lies elsewhere).
QString row_name(const std::optional<std::string>& original, const std::filesystem::path& path,
                 const std::filesystem::path& folder) {
    if (original) {
        return to_qstring(*original);
    }
    const std::optional<std::vector<std::filesystem::path>> parts = parts_below(path, folder, HOST_PLATFORM);
    // Unless both checks place the path below the folder, it is shown whole.
    if (!parts || !path_inside(path, folder, HOST_PLATFORM)) {
        return to_qstring(path_display(path));
    }
    std::filesystem::path inside;
    for (const std::filesystem::path& part : *parts) {
        inside /= part;
    }
    return to_qstring(path_display(inside));
}

ResultRow row_of(const FileNote& note, const std::filesystem::path& folder) {
    QString detail = to_qstring(note.technical);
    // A renamed or kept file also says what was written: technical text "x" becomes "x; written as
    // out.txt", and an empty one just "written as out.txt".
    if (note.output && (note.what == FileOutcome::RENAMED || note.what == FileOutcome::KEPT)) {
        const QString written = QStringLiteral("written as ") + to_qstring(path_display(*note.output));
        detail = detail.isEmpty() ? written : detail + QStringLiteral("; ") + written;
    }
    // An entry left alone is named where it lies; a container by the name its header keeps.
    const bool skipped = note.what == FileOutcome::SKIPPED;
    return ResultRow{row_name(skipped ? std::nullopt : note.original_name, note.path, folder),
                     kind_of(note.what), to_qstring(note.reason), detail};
}

}  // namespace

class JobRunner::Events final : public JobEvents {
  public:
    Events(JobRunner& runner, const JobSettings& settings) : r_(runner), folder_(settings.folder) {
        report_.job = settings.job;
    }

    void file_skipped(const FileNote& note) override { report_.rows.push_back(row_of(note, folder_)); }
    void file_kept(const FileNote& note) override { report_.rows.push_back(row_of(note, folder_)); }
    void file_renamed(const FileNote& note) override { report_.rows.push_back(row_of(note, folder_)); }
    void file_warned(const FileNote& note) override { report_.rows.push_back(row_of(note, folder_)); }
    void file_not_processed(const FileNote& note) override { report_.rows.push_back(row_of(note, folder_)); }

    void job_started(int total) override { emit r_.started(total); }
    void file_started(const FileStart& file) override {
        // For file 3 of 10 this sends 2, and file_finished or file_failed sends 3, so a failed
        // file still moves the count on.
        emit r_.progress(file.index - 1, file.total, name_of(file.path));
    }
    void file_bytes(std::uint64_t done, std::uint64_t total) override { emit r_.byte_progress(done, total); }
    void file_finished(const FileDone& file) override {
        emit r_.progress(file.index, file.total, name_of(file.path));
    }
    void file_failed(const FileFailed& file) override {
        // The row and the file_failed signal use the stored name where known, but progress uses
        // the file's name on disk, as it does for other files.
        const QString name = row_name(file.failure.original_name, file.path, folder_);
        report_.rows.push_back(ResultRow{name, ResultKind::Failed, to_qstring(file.failure.reason),
                                         to_qstring(file.failure.technical)});
        emit r_.file_failed(to_qstring(path_utf8(file.path)), to_qstring(file.failure.reason), name);
        emit r_.status(to_qstring(file.failure.message));
        emit r_.progress(file.index, file.total, name_of(file.path));
    }
    // Adding 0.5 before the truncating cast rounds to the nearest second: 12.4 gives 12, 12.5
    // gives 13. This holds for values of zero or more.
    void job_remaining(double seconds) override { emit r_.remaining(static_cast<qint64>(seconds + 0.5)); }
    void job_warning(const std::string& text) override {
        report_.rows.push_back(
            ResultRow{QStringLiteral("(the job)"), ResultKind::Warning, to_qstring(text), {}});
        emit r_.status(to_qstring(text));
    }
    void job_failed(const FailureDescription& failure) override {
        failure_ = to_qstring(failure.message);
        report_.rows.push_back(ResultRow{QStringLiteral("(the job)"), ResultKind::Failed,
                                         to_qstring(failure.reason), to_qstring(failure.technical)});
        emit r_.status(failure_);
    }
    void job_finished(const JobAccount& account) override {
        if (account.wrong_secret) {
            emit r_.refused(failure_);
        }
        // The counts and the backup row must be in report_ before account_ready: a queued
        // connection copies its argument when the signal is emitted, so later additions would not
        // arrive.
        report_.account = account;
        if (account.plaintext_backups > 0) {
            const auto copies = static_cast<std::uint64_t>(account.plaintext_backups);
            report_.rows.push_back(
                ResultRow{QStringLiteral("backup/"), ResultKind::Warning,
                          QString::fromStdString(backup_copies_text(copies)),
                          QStringLiteral("the backup folder holds the originals unencrypted")});
        }
        emit r_.account_ready(report_);
        // The window reports a failed job as one error, whatever was counted before it.
        if (account.job_failed) {
            // With 5 files done before the whole job fails, this still sends (0, 1, false), while
            // report_.account keeps the core's own counts.
            emit r_.finished(0, 1, false);
        } else {
            emit r_.finished(account.done, account.failed, account.cancelled);
        }
    }

  private:
    JobRunner& r_;
    std::filesystem::path folder_;
    QString failure_;  // the message of a failed job
    // Grows in callback order during the job; its account stays at the defaults until
    // job_finished.
    JobReport report_;
};

JobRunner::JobRunner(JobSettings settings, QObject* parent) : QObject(parent), core_(std::move(settings)) {}

JobRunner::~JobRunner() = default;

// events lives on the stack for this one call, so each run starts with an empty report and no
// failure text.
void JobRunner::run() {
    Events events(*this, core_.settings());
    core_.run(events);
}

}  // namespace quillvane
