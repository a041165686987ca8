// Events of the job core to the window's signals.
#include "ui/job_runner.h"

#include "common/text.h"

namespace quillvane {

namespace {

QString to_qstring(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString name_of(const std::filesystem::path& f) {
    return to_qstring(path_display(f.filename()));
}

}  // namespace

class JobRunner::Events final : public JobEvents {
  public:
    explicit Events(JobRunner& runner) : r_(runner) {}

    void job_started(int total) override { emit r_.started(total); }
    void file_started(const FileStart& file) override {
        emit r_.progress(file.index - 1, file.total, name_of(file.path));
    }
    void file_bytes(std::uint64_t done, std::uint64_t total) override { emit r_.byte_progress(done, total); }
    void file_finished(const FileDone& file) override {
        emit r_.progress(file.index, file.total, name_of(file.path));
    }
    void file_failed(const FileFailed& file) override {
        emit r_.file_failed(to_qstring(path_utf8(file.path)), to_qstring(file.failure.reason));
        emit r_.status(to_qstring(file.failure.message));
        emit r_.progress(file.index, file.total, name_of(file.path));
    }
    void job_remaining(double seconds) override { emit r_.remaining(static_cast<qint64>(seconds + 0.5)); }
    void job_warning(const std::string& text) override { emit r_.status(to_qstring(text)); }
    void job_failed(const FailureDescription& failure) override {
        failed_ = true;
        failure_ = to_qstring(failure.message);
        emit r_.status(failure_);
    }
    void job_finished(const JobAccount& account) override {
        if (account.wrong_secret) {
            emit r_.refused(failure_);
        }
        // The window reports a failed job as one error, whatever was counted before it.
        if (failed_) {
            emit r_.finished(0, 1, false);
        } else {
            emit r_.finished(account.done, account.failed, account.cancelled);
        }
    }

  private:
    JobRunner& r_;
    bool failed_ = false;
    QString failure_;  // the message of a failed job
};

JobRunner::JobRunner(JobSettings settings, QObject* parent) : QObject(parent), core_(std::move(settings)) {}

JobRunner::~JobRunner() = default;

void JobRunner::run() {
    Events events(*this);
    core_.run(events);
}

}  // namespace quillvane
