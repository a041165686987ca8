// The job worker: one encryption or decryption job over a folder tree, run on its own QThread.
// It talks to the window only through its queued signals; the cancel flag is the only shared state.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "engine/derived_key.h"
#include "engine/key_cache.h"
#include "engine/secret.h"
#include "jobs/eta.h"
#include "jobs/job.h"
#include "jobs/selection.h"

namespace quillvane {

// How many small files a job runs at once unless told otherwise.
inline constexpr int DEFAULT_FILES_IN_FLIGHT = 8;
// Inputs smaller than this may run beside others; a larger one runs alone, as it keeps both cores busy.
inline constexpr std::uint64_t SMALL_FILE_BYTES = 1 << 20;
// The variable that sets the default: a number from 1 (one file at a time) up.
inline constexpr const char* FILES_IN_FLIGHT_ENV = "QUILLVANE_FILES_IN_FLIGHT";

// The number of files in flight for a job that sets none: QUILLVANE_FILES_IN_FLIGHT when it holds a
// positive number (read once per process), DEFAULT_FILES_IN_FLIGHT otherwise.
int default_files_in_flight();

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
    // When set, the job takes this one file of `folder` (if a job over the folder would take it)
    // instead of walking the folder.
    std::optional<std::filesystem::path> single_file;
    // Up to this many small files are processed at once, each on a helper thread; 1 runs every file
    // on the worker's own thread, one after the other.
    int files_in_flight = default_files_in_flight();
    // Password encryption: one Argon2id run for the whole job. Its containers share one fresh salt and
    // the job's parameters (which shows that they share a password); each keeps its own nonce prefix
    // and content key, and each opens on its own.
    bool derive_once = false;
    // Caps the memory of one Argon2id run, beside what the process may have; no value: only the latter.
    std::optional<std::uint64_t> max_kdf_mib;
};

// ("warning" or "error", the message for the user) of a failed file.
std::pair<std::string, std::string> _format_worker_error(const std::exception& failure);
// Why a file failed, in a few words that group alike failures: "invalid password/key (KCV)",
// "integrity check failed", or the failure's own message.
std::string _failure_reason(const std::exception& failure);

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
    // A file failed: its path and _failure_reason, sent before the status text of the failure.
    void file_failed(const QString& path, const QString& reason);
    // The job's secret does not open its first container: the job ends with nothing changed. Sent
    // before the status text of the same message.
    void refused(const QString& message);
    // A password job's estimate of its remaining time, in seconds, after a file is reported.
    void remaining(qint64 seconds);

  public slots:
    // The whole job; always ends with exactly one finished().
    void run();

  public:
    // The selection of this job (sorted). Virtual so that tests can make the selection fail.
    virtual std::vector<std::filesystem::path> _collect_files() const;
    // One file through its pipeline; fails with the file's error kind. Virtual for the same reason.
    // Runs on the worker's thread or, for a small file beside others, on a helper thread.
    virtual void _process_one_file(const std::filesystem::path& f);
    // The on_bytes callback of the pipelines: emits byte_progress and swallows every failure. On a
    // helper thread it only notes the figures; the worker's thread sends the last ones for that file.
    void _emit_bytes(std::uint64_t done, std::uint64_t total);

  private:
    struct Outcome {
        int ok = 0;
        int err = 0;
        bool cancelled = false;
    };
    // Steps 1 to 5 of a run; the caller sends the one finished() from the outcome.
    Outcome _run_files();
    // The selected files, in order, until the end or a cancel; small ones several at a time.
    Outcome _run_selected(const std::vector<std::filesystem::path>& files);
    // How one file ended (null: it succeeded) into `out`, with the signals of its failure; false when
    // it was cancelled, which ends the batch. Rethrows what ends the run (out of memory, a failure
    // that is not an exception).
    bool _settle(const std::filesystem::path& f, const std::exception_ptr& failure, Outcome& out);
    // The report of a failure outside the per-file handling: log line and status text.
    void _report_critical(const std::exception* failure) noexcept;
    // Before the first file: the job's derivation (encryption, once per job) or its key cache and the
    // key check of its first container (decryption). Returns the message that ends the job when the
    // secret does not open that container.
    std::optional<std::string> _prepare_keys(const std::vector<std::filesystem::path>& files);
    // After a file is reported: the estimate of a password job.
    void _report_remaining();

    WorkerConfig _config;
    std::optional<DerivedMasterKey> _derived;  // encryption with one derivation per job
    std::unique_ptr<KeyCache> _keys;           // decryption: the job's master keys
    std::unique_ptr<JobEta> _eta;              // password jobs
    std::atomic<bool> _cancel{false};
};

}  // namespace quillvane
