// The job worker. Every failure of one file becomes a log line, a status message and a count; only a
// cancel or a failure outside the per-file handling ends the batch early, and every run sends exactly
// one finished().
#include "jobs/worker.h"

#include <new>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "jobs/working_folders.h"

namespace quillvane {

namespace {

QString to_qstring(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const SecretBytes* secret_or_null(const std::optional<SecretBytes>& s) {
    return s ? &*s : nullptr;
}

}  // namespace

std::pair<std::string, std::string> _format_worker_error(const std::exception& failure) {
    if (dynamic_cast<const KCVError*>(&failure) != nullptr) {
        return {"warning", "Error: invalid password/key (KCV)."};
    }
    if (dynamic_cast<const IntegrityError*>(&failure) != nullptr) {
        return {"error", "Error: integrity/authentication failed (GCM/HMAC)."};
    }
    return {"error", "Error: " + std::string(failure.what()) + "."};
}

Worker::Worker(WorkerConfig config, QObject* parent) : QObject(parent), _config(std::move(config)) {
    if (_config.loaded_key_path) {
        // Resolved once here, so that the selection compares it with resolved candidates; when it
        // cannot be resolved the path is kept as given.
        if (std::optional<std::filesystem::path> resolved = _resolve(*_config.loaded_key_path)) {
            _config.loaded_key_path = std::move(*resolved);
        }
    }
}

Worker::~Worker() = default;

void Worker::cancel() {
    _cancel.store(true);
}

std::vector<std::filesystem::path> Worker::_collect_files() const {
    return collect_files(_config.job, _config.folder, _config.exts, _config.loaded_key_path, true);
}

void Worker::_emit_bytes(std::uint64_t done, std::uint64_t total) {
    try {
        emit byte_progress(done, total);
    } catch (...) {
        // A progress report never fails a file.
    }
}

void Worker::_process_one_file(const std::filesystem::path& f) {
    const CancelCallback cancel_cb = [this] { return _cancel.load(); };
    const BytesCallback on_bytes = [this](std::uint64_t done, std::uint64_t total) {
        _emit_bytes(done, total);
    };
    const SecretBytes* password = secret_or_null(_config.password);
    const SecretBytes* filekey = secret_or_null(_config.filekey);

    if (_config.job == Job::ENCRYPT) {
        EncryptOptions o;
        o.t = _config.t;
        o.m = _config.m;
        o.p = _config.p;
        o.hide_metadata = _config.hide_metadata;
        o.log_enabled = _config.log_enabled;
        o.cancel_cb = cancel_cb;
        o.chunk_bytes = _config.chunk_bytes;
        o.backup_enabled = _config.backup_enabled;
        o.root_folder = _config.folder;
        o.on_bytes = on_bytes;
        // Publishing, the backup, the discard of the input and the last cancel test happen inside.
        encrypt_file(f, password, filekey, o);
        return;
    }

    DecryptOptions o;
    o.log_enabled = _config.log_enabled;
    o.cancel_cb = cancel_cb;
    o.on_bytes = on_bytes;
    o.backup_enabled = _config.backup_enabled;
    o.root_folder = _config.folder;
    o.chunk_bytes = _config.chunk_bytes;
    // The container goes once the plaintext is durable; when it cannot, the plaintext is taken back
    // and the file fails.
    o.remove_container = true;
    decrypt_file(f, password, filekey, o);
    // The file is complete, but the batch stops after it.
    if (_cancel.load()) {
        throw CancelledError();
    }
}

Worker::Outcome Worker::_run_files() {
    // An interrupted earlier job is finished or undone before anything is selected, so that no file is
    // done twice and no temporary of it is taken for a file of the user's.
    recover_working_folders(_config.folder);
    const std::vector<std::filesystem::path> files = _collect_files();
    const int n = static_cast<int>(files.size());
    emit started(n);
    Outcome out = _run_selected(files);
    tidy_working_folders(_config.folder);
    return out;
}

Worker::Outcome Worker::_run_selected(const std::vector<std::filesystem::path>& files) {
    const int n = static_cast<int>(files.size());
    Outcome out;
    for (int i = 1; i <= n; ++i) {
        const std::filesystem::path& f = files[static_cast<std::size_t>(i - 1)];
        if (_cancel.load()) {
            out.cancelled = true;
            return out;
        }
        const QString name = to_qstring(path_display(f.filename()));
        emit progress(i - 1, n, name);
        try {
            _process_one_file(f);
            out.ok += 1;
        } catch (const CancelledError&) {
            // Not counted, whether or not its output was published.
            out.cancelled = true;
            return out;
        } catch (const Error& e) {
            // Every other kind of ours is a failure of this one file; the batch goes on.
            const auto [level, message] = _format_worker_error(e);
            if (level == "warning") {
                log_warning("%s", message);
            } else {
                log_error_with(e, "%s", message);
            }
            emit status(to_qstring(message));
            out.err += 1;
        } catch (const std::bad_alloc&) {
            // Out of memory is not one file's failure: the run ends.
            throw;
        } catch (const std::exception& e) {
            // A failure of another kind that one file raised (a name the standard library cannot
            // convert, say) is still that file's failure alone.
            const std::string message = "Error: " + std::string(e.what()) + ".";
            log_error_with(e, "%s", message);
            emit status(to_qstring(message));
            out.err += 1;
        }
        emit progress(i, n, name);
    }
    return out;
}

void Worker::_report_critical(const std::exception* failure) noexcept {
    try {
        std::string message = "unknown failure";
        if (failure != nullptr) {
            message = failure->what();
            log_error_with(*failure, "Critical error in worker");
        } else {
            log_error("Critical error in worker");
        }
        emit status(to_qstring("Critical error: " + message));
    } catch (...) {
        // Nothing more can be reported; finished() still follows.
    }
}

void Worker::run() {
    Outcome out;
    try {
        out = _run_files();
    } catch (const std::exception& e) {
        // IoError, FormatError and InternalError outside the per-file handling, and anything else
        // (out of memory): the run ends here and nothing counted so far is reported.
        _report_critical(&e);
        out = Outcome{0, 1, false};
    } catch (...) {
        _report_critical(nullptr);
        out = Outcome{0, 1, false};
    }
    // The secrets are not needed any more: wipe them now rather than when the object is deleted.
    _config.password.reset();
    _config.filekey.reset();
    try {
        emit finished(out.ok, out.err, out.cancelled);
    } catch (...) {
        // Emitted once only: a second finished() could reach the window after the first.
    }
}

}  // namespace quillvane
