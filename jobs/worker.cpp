// The job worker. Every failure of one file becomes a log line, a status message and a count; only a
// cancel or a failure outside the per-file handling ends the batch early, and every run sends exactly
// one finished().
#include "jobs/worker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "fs/platform.h"
#include "jobs/key_precheck.h"
#include "jobs/working_folders.h"

namespace quillvane {

namespace {

QString to_qstring(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

const SecretBytes* secret_or_null(const std::optional<SecretBytes>& s) {
    return s ? &*s : nullptr;
}

constexpr long MAX_FILES_IN_FLIGHT = 64;

// The last byte figures of a file that runs on a helper thread, kept for the worker's thread.
struct NotedBytes {
    bool any = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Set on a helper thread for the one file it runs: _emit_bytes notes the figures here.
thread_local NotedBytes* t_noted_bytes = nullptr;

// A regular file below SMALL_FILE_BYTES. Anything else (a large file, an entry whose status cannot be
// read) runs alone on the worker's thread, where it fails as it would have without company.
bool is_small_file(const std::filesystem::path& f) {
    const std::optional<os::FileStatus> st = os::link_status(f);
    return st && st->type == os::FileType::Regular && st->size < SMALL_FILE_BYTES;
}

// A file started on a helper thread, not yet reported.
struct Pending {
    std::size_t index = 0;
    std::unique_ptr<NotedBytes> bytes;
    // Waits for its thread when destroyed: no helper outlives the run, whichever way it ends.
    std::future<void> done;
};

}  // namespace

int default_files_in_flight() {
    static const int value = [] {
        const char* text = std::getenv(FILES_IN_FLIGHT_ENV);
        if (text == nullptr || *text == '\0') {
            return DEFAULT_FILES_IN_FLIGHT;
        }
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (*end != '\0' || n < 1 || n > MAX_FILES_IN_FLIGHT) {
            return DEFAULT_FILES_IN_FLIGHT;
        }
        return static_cast<int>(n);
    }();
    return value;
}

std::pair<std::string, std::string> _format_worker_error(const std::exception& failure) {
    if (dynamic_cast<const KCVError*>(&failure) != nullptr) {
        return {"warning", "Error: invalid password/key (KCV)."};
    }
    if (dynamic_cast<const IntegrityError*>(&failure) != nullptr) {
        return {"error", "Error: integrity/authentication failed (GCM/HMAC)."};
    }
    return {"error", "Error: " + std::string(failure.what()) + "."};
}

std::string _failure_reason(const std::exception& failure) {
    if (dynamic_cast<const KCVError*>(&failure) != nullptr) {
        return "invalid password/key (KCV)";
    }
    if (dynamic_cast<const IntegrityError*>(&failure) != nullptr) {
        return "integrity check failed";
    }
    return failure.what();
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
    if (_config.single_file) {
        if (select_single_file(_config.job, *_config.single_file, _config.exts, _config.loaded_key_path)) {
            return {*_config.single_file};
        }
        return {};
    }
    // A cancel during the walk of a huge tree ends the selection at once.
    return collect_files(_config.job, _config.folder, _config.exts, _config.loaded_key_path, true,
                         current_program_paths(), [this] { return _cancel.load(); });
}

void Worker::_emit_bytes(std::uint64_t done, std::uint64_t total) {
    if (NotedBytes* noted = t_noted_bytes) {
        *noted = NotedBytes{true, done, total};
        return;
    }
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
        o.max_kdf_mib = _config.max_kdf_mib;
        // Publishing, the backup, the discard of the input and the last cancel test happen inside.
        if (_derived) {
            encrypt_file(f, *_derived, o);
        } else if (filekey == nullptr && password != nullptr && _eta) {
            // A key of its own, derived here so that the estimate learns what a derivation costs.
            const auto start = std::chrono::steady_clock::now();
            const DerivedMasterKey own =
                DerivedMasterKey::from_password(*password, o.t, o.m, o.p, o.max_kdf_mib);
            _eta->derivation(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            encrypt_file(f, own, o);
        } else {
            encrypt_file(f, password, filekey, o);
        }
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
    o.key_cache = _keys.get();
    o.max_kdf_mib = _config.max_kdf_mib;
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
    if (!files.empty()) {
        if (const std::optional<std::string> refusal = _prepare_keys(files)) {
            log_warning("%s", *refusal);
            emit refused(to_qstring(*refusal));
            emit status(to_qstring(*refusal));
            // Nothing was made, so there is nothing to tidy: the tree stays as it was.
            return Outcome{0, 1, false};
        }
    }
    Outcome out = _run_selected(files);
    tidy_working_folders(_config.folder);
    return out;
}

// Files run in order. A small file may start while up to files_in_flight - 1 files before it are still
// running, each on a helper thread; a large one waits until none is left and runs alone on this
// thread. Whatever runs where, every signal is sent from this thread, file after file in the
// selection's order: a file's turn comes when every file before it has been reported, and only then
// are its byte figures (for a file that ran beside others, its last ones) and its outcome sent.
Worker::Outcome Worker::_run_selected(const std::vector<std::filesystem::path>& files) {
    const int n = static_cast<int>(files.size());
    // A password encryption that derives a key for each file, with up to 1 GiB of memory, runs one
    // file at a time; a decryption runs its derivations one at a time through its key cache.
    const bool derives_per_file =
        _config.job == Job::ENCRYPT && !_config.filekey && _config.password && !_config.derive_once;
    const std::size_t width =
        derives_per_file ? 1 : static_cast<std::size_t>(std::max(1, _config.files_in_flight));
    Outcome out;
    std::deque<Pending> running;  // in file order; its destructor waits for every helper
    std::size_t next = 0;         // the first file not started

    const auto name_of = [&](std::size_t index) { return to_qstring(path_display(files[index].filename())); };
    // Starts files[next] on a helper thread; false when no thread could be made for it.
    const auto start_next = [&]() -> bool {
        Pending p;
        p.index = next;
        p.bytes = std::make_unique<NotedBytes>();
        try {
            p.done = std::async(std::launch::async, [this, f = files[next], noted = p.bytes.get()] {
                t_noted_bytes = noted;
                struct Reset {
                    ~Reset() { t_noted_bytes = nullptr; }
                } reset;
                _process_one_file(f);
            });
        } catch (const std::system_error& e) {
            log_debug("No helper thread for %s (%s); it runs on its own", files[next], e);
            return false;
        }
        running.push_back(std::move(p));
        ++next;
        return true;
    };

    while (next < files.size() || !running.empty()) {
        // No file starts after a cancel; those already running finish and are reported in turn.
        while (width > 1 && running.size() < width && next < files.size() && !_cancel.load() &&
               is_small_file(files[next]) && start_next()) {
            // Started; the next one is tried.
        }
        if (running.empty()) {
            if (_cancel.load()) {
                out.cancelled = true;
                return out;
            }
            // A large file, or one that got no helper: alone, here, its byte figures sent as they come.
            const std::size_t index = next++;
            const int i = static_cast<int>(index) + 1;
            const QString name = name_of(index);
            emit progress(i - 1, n, name);
            std::exception_ptr failure;
            try {
                _process_one_file(files[index]);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!_settle(files[index], failure, out)) {
                return out;
            }
            emit progress(i, n, name);
            _report_remaining();
            continue;
        }
        Pending& head = running.front();
        const int i = static_cast<int>(head.index) + 1;
        const QString name = name_of(head.index);
        emit progress(i - 1, n, name);
        std::exception_ptr failure;
        try {
            head.done.get();
        } catch (...) {
            failure = std::current_exception();
        }
        if (head.bytes->any) {
            _emit_bytes(head.bytes->done, head.bytes->total);
        }
        const std::filesystem::path& f = files[head.index];
        running.pop_front();
        if (!_settle(f, failure, out)) {
            return out;
        }
        emit progress(i, n, name);
        _report_remaining();
    }
    return out;
}

std::optional<std::string> Worker::_prepare_keys(const std::vector<std::filesystem::path>& files) {
    const bool password_job = !_config.filekey && _config.password;
    const int n = static_cast<int>(files.size());
    if (_config.job == Job::ENCRYPT) {
        if (!password_job) {
            return std::nullopt;
        }
        _eta = std::make_unique<JobEta>(n, _config.derive_once ? 0.0 : 1.0);
        if (_config.derive_once) {
            const auto start = std::chrono::steady_clock::now();
            _derived.emplace(DerivedMasterKey::from_password(*_config.password, _config.t, _config.m,
                                                             _config.p, _config.max_kdf_mib));
            _eta->derivation(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            // A cancel during the derivation ends the job before the first file.
            if (_cancel.load()) {
                throw CancelledError();
            }
        }
        return std::nullopt;
    }
    _keys = std::make_unique<KeyCache>(secret_or_null(_config.password), secret_or_null(_config.filekey),
                                       _config.max_kdf_mib);
    if (password_job) {
        _eta = std::make_unique<JobEta>(n, std::nullopt);
        _keys->set_on_derivation([eta = _eta.get()](double seconds) { eta->derivation(seconds); });
    }
    return precheck_first_container(files.front(), *_keys, [this] { return _cancel.load(); });
}

void Worker::_report_remaining() {
    if (!_eta) {
        return;
    }
    _eta->file_done();
    if (const std::optional<double> left = _eta->remaining_seconds()) {
        emit remaining(static_cast<qint64>(*left + 0.5));
    }
}

bool Worker::_settle(const std::filesystem::path& f, const std::exception_ptr& failure, Outcome& out) {
    if (!failure) {
        out.ok += 1;
        return true;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        // Not counted, whether or not its output was published.
        out.cancelled = true;
        return false;
    } catch (const Error& e) {
        // Every other kind of ours is a failure of this one file; the batch goes on.
        const auto [level, message] = _format_worker_error(e);
        if (level == "warning") {
            log_warning("%s", message);
        } else {
            log_error_with(e, "%s", message);
        }
        emit file_failed(to_qstring(path_utf8(f)), to_qstring(_failure_reason(e)));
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
    return true;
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
    } catch (const CancelledError&) {
        // Cancelled while the files were being selected: nothing was touched.
        out = Outcome{0, 0, true};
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
    _keys.reset();
    _derived.reset();
    _config.password.reset();
    _config.filekey.reset();
    try {
        emit finished(out.ok, out.err, out.cancelled);
    } catch (...) {
        // Emitted once only: a second finished() could reach the window after the first.
    }
}

}  // namespace quillvane
