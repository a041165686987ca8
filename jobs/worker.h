// The job worker: one encryption or decryption job over a folder tree, run on its own QThread.
// It talks to the window only through its queued signals; the cancel flag is the only shared state.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "engine/secret.h"
#include "jobs/job.h"
#include "jobs/selection.h"

namespace quillvane {

// Everything a job needs, set once before the thread starts and only read afterwards.
struct WorkerConfig {
    Job job = Job::ENCRYPT;
    std::filesystem::path folder;  // as the window passes it, not resolved
    ExtFilter exts;                // no value: no filter
    std::optional<SecretBytes> password;
    std::optional<SecretBytes> filekey;
    std::uint32_t t = DEFAULT_ARGON_T;
    std::uint32_t m = DEFAULT_ARGON_M;
    std::uint32_t p = DEFAULT_ARGON_P;
    std::optional<std::filesystem::path> loaded_key_path;
    bool hide_metadata = false;
    bool log_enabled = false;
    std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES;
    bool backup_enabled = false;
};

// ("warning" or "error", the message for the user) of a failed file.
std::pair<std::string, std::string> _format_worker_error(const std::exception& failure);

class Worker : public QObject {
    Q_OBJECT
  public:
    // Stores the configuration (the loaded key path resolved) and starts nothing.
    explicit Worker(WorkerConfig config, QObject* parent = nullptr);
    ~Worker() override;

    // Asks the job to stop at its next polling point. Called directly from the interface thread.
    void cancel();
    bool cancel_requested() const { return _cancel.load(); }
    const WorkerConfig& config() const { return _config; }

  signals:
    void progress(int current, int total, const QString& name);
    void finished(int ok, int err, bool cancelled);
    void started(int total);
    void status(const QString& message);
    void byte_progress(quint64 done, quint64 total);

  public slots:
    // The whole job; always ends with exactly one finished().
    void run();

  public:
    // The selection of this job (sorted). Virtual so that tests can make the selection fail.
    virtual std::vector<std::filesystem::path> _collect_files() const;
    // One file through its pipeline; fails with the file's error kind. Virtual for the same reason.
    virtual void _process_one_file(const std::filesystem::path& f);
    // The on_bytes callback of the pipelines: emits byte_progress and swallows every failure.
    void _emit_bytes(std::uint64_t done, std::uint64_t total);

  private:
    struct Outcome {
        int ok = 0;
        int err = 0;
        bool cancelled = false;
    };
    // Steps 1 to 5 of a run; the caller sends the one finished() from the outcome.
    Outcome _run_files();
    // The selected files, one by one, until the end or a cancel.
    Outcome _run_selected(const std::vector<std::filesystem::path>& files);
    // The report of a failure outside the per-file handling: log line and status text.
    void _report_critical(const std::exception* failure) noexcept;

    WorkerConfig _config;
    std::atomic<bool> _cancel{false};
};

}  // namespace quillvane
