// The window's adapter of the job core: a QObject that lives on the job's QThread, runs the core there
// and turns its events into signals, which reach the window queued, in the order sent.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

#include "jobs/worker.h"
#include "ui/results_model.h"

namespace quillvane {

// A job's account as the window shows it: the counts and a row for each entry that was not simply done.
struct JobReport {
    Job job = Job::ENCRYPT;
    JobAccount account;
    std::vector<ResultRow> rows;  // in the order met
    QString summary;              // the job's final line, whole; the window sets it when the job ends
};

class JobRunner : public QObject {
    Q_OBJECT
  public:
    // Checks and stores the settings (FormatError as the core's constructor); starts nothing.
    explicit JobRunner(JobSettings settings, QObject* parent = nullptr);
    ~JobRunner() override;

    // Asks the job to stop; called directly from the interface thread.
    void cancel() { core_.cancel(); }
    const JobSettings& settings() const { return core_.settings(); }

  signals:
    // current files of total dealt with; name is the file's name. Sent before each file (current = its
    // position - 1) and after it, whether it succeeded or failed (current = its position).
    void progress(int current, int total, const QString& name);
    // Once, last. A job that failed as a whole reports (0, 1, false).
    void finished(int ok, int err, bool cancelled);
    void started(int total);
    // The user's message of a failed file or of a failed job.
    void status(const QString& message);
    void byte_progress(quint64 done, quint64 total);
    // A file failed: its path, the plain reason and the name the user knows it by (the one its header
    // stores, where known), sent before the status text of the failure.
    void file_failed(const QString& path, const QString& reason, const QString& name);
    // The job's secret does not open its first container: the job ended with nothing changed. Sent
    // after the status text of the same message, before finished().
    void refused(const QString& message);
    // The job's whole account, sent once, just before finished().
    void account_ready(const quillvane::JobReport& report);
    // A password job's estimate of its remaining time, in whole seconds, after a file is reported.
    void remaining(qint64 seconds);

  public slots:
    // The whole job, on the thread this object lives on.
    void run();

  private:
    class Events;
    Worker core_;
};

}  // namespace quillvane

Q_DECLARE_METATYPE(quillvane::JobReport)
