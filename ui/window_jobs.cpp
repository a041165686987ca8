// The window's side of a job: the checks before it starts, the job core on its own thread, Cancel, the
// locking of the controls and the three progress displays.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "engine/crypto.h"
#include "engine/kdf_memory.h"
#include "engine/secret.h"
#include "jobs/account_text.h"
#include "jobs/eta.h"
#include "jobs/failure.h"
#include "jobs/run_log.h"
#include "jobs/selection.h"
#include "ui/folder_text.h"
#include "ui/password_confirm.h"
#include "ui/progress_text.h"
#include "ui/status_line.h"
#include "ui/window.h"

namespace quillvane {

namespace {

const QString DERIVING_TEXT = QStringLiteral("Deriving key (Argon2id)\u2026");

}  // namespace

Window::~Window() {
    _stop_job_and_wait();
}

bool Window::job_running() const {
    return _thread && _thread->isRunning();
}

void Window::start_encrypt() {
    _start_job("encrypt");
}

void Window::start_decrypt() {
    _start_job("decrypt");
}

void Window::_start_job(std::string_view job_name) {
    if (job_running()) {
        info(QStringLiteral("A job is already running."));
        return;
    }
    const Job job = job_from_text(job_name);

    const QString folder_text = _expand_home(folder_edit->text().trimmed(), QDir::homePath());
    if (folder_text.isEmpty()) {
        _refuse(QStringLiteral("Select a folder first (\"Browse\")."));
        return;
    }
    const std::filesystem::path folder = path_from_utf8(folder_text.toStdString());
    if (!_is_existing_folder(folder)) {
        _refuse(QStringLiteral("Choose a valid folder (existing directory)."));
        return;
    }

    const bool use_key = loaded_key && loaded_key->size() == 32;
    const bool use_password = !use_key && !pw_edit->text().isEmpty();
    if (!use_key && !use_password) {
        _refuse(job == Job::ENCRYPT ? QStringLiteral("Enter a password or load/generate a key (.key).")
                                    : QStringLiteral("Enter a password or load a key (.key) to decrypt."));
        return;
    }

    ExtFilter exts;
    if (!cb_hide_meta->isChecked() && cb_use_filter->isChecked()) {
        ExtSet parsed = parse_filters(filter_edit->text().toStdString());
        if (!parsed.empty()) {
            exts = std::move(parsed);
        }
    }

    const auto [t, m, p] = _read_params();
    const std::uint64_t chunk_bytes = _chunk_bytes();

    std::size_t count = 0;
    try {
        count = collect_files(job, folder, exts, loaded_key_path, true).size();
    } catch (const std::exception& e) {
        // The selection skips what it cannot read; should anything still escape, nothing starts.
        log_warning("Preview of the selection failed: %s", std::string(e.what()));
    }
    // A job that selects nothing still runs: its start finishes what an interrupted job left.
    _empty_selection_text =
        count == 0 ? QString::fromStdString(nothing_selected_text(exts.has_value())) : QString();

    std::optional<SecretBytes> password;
    if (use_password) {
        password = password_bytes(pw_edit->text());
    }
    // An in-place encryption with a password asks for it again: one typo would lock the tree away.
    if (job == Job::ENCRYPT && password && count > 0) {
        const SecretBytes& expected = *password;
        const PasswordMatcher matches = [&expected](const SecretBytes& typed) {
            return ct_equal(typed.span(), expected.span());
        };
        if (!dialogs.confirm_password(this, static_cast<int>(count), matches)) {
            info(QStringLiteral("Encryption cancelled: password not confirmed."));
            return;
        }
    }
    if (count > 0) {
        info(QStringLiteral("Start: %1 files, mode: %2.")
                 .arg(count)
                 .arg(job == Job::ENCRYPT ? QStringLiteral("encryption") : QStringLiteral("decryption")));
    }

    try {
        apply_logging(cb_minlog->isChecked());
    } catch (const std::exception& e) {
        log_debug("Run log not switched: %s", std::string(e.what()));
    }

    JobSettings settings;
    settings.job = job;
    settings.folder = folder;
    settings.exts = exts;
    if (use_key) {
        settings.filekey = *loaded_key;
    } else {
        settings.password = std::move(password);
    }
    settings.t = t;
    settings.m = m;
    settings.p = p;
    settings.loaded_key_path = loaded_key_path;
    settings.hide_metadata = cb_hide_meta->isChecked();
    settings.log_enabled = cb_minlog->isChecked();
    settings.chunk_bytes = chunk_bytes;
    settings.backup_enabled = cb_backup->isChecked();
    settings.verify_before_remove = cb_verify->isChecked();
    const bool derive_once = use_password && cb_derive_once->isChecked();
    settings.derive_once = derive_once;
    // A header may ask for up to 1 GiB: the cap is the larger of that and half the machine's memory,
    // beside what the process may have now.
    settings.max_kdf_mib = window_kdf_max_mib(os::memory_figures());

    // The runner holds the only copy of the secret for the job; it is wiped when the job ends.
    JobRunner* worker = nullptr;
    try {
        worker = new JobRunner(std::move(settings));
    } catch (const std::exception& e) {
        // The fields are checked above; a setting the core still refuses starts nothing.
        _refuse(QString::fromStdString(describe_job_failure(&e).message));
        return;
    }
    auto* thread = new QThread(this);
    _thread = thread;
    _worker = worker;
    worker->moveToThread(thread);
    {
        const std::lock_guard guard(_worker_gate->lock);
        _worker_gate->worker = worker;
    }

    // In this order: the receivers of one signal run in the order connected.
    connect(thread, &QThread::started, worker, &JobRunner::run);
    connect(worker, &JobRunner::started, this, &Window::_on_job_started);
    connect(worker, &JobRunner::progress, this, &Window::_on_job_progress);
    connect(worker, &JobRunner::finished, this, &Window::_on_job_finished);
    connect(worker, &JobRunner::status, this, &Window::info);
    connect(worker, &JobRunner::byte_progress, this, &Window::_on_byte_progress);
    connect(worker, &JobRunner::file_failed, this, &Window::_on_file_failed);
    connect(worker, &JobRunner::refused, this, &Window::_on_job_refused);
    connect(worker, &JobRunner::remaining, this, &Window::_on_job_remaining);
    connect(worker, &JobRunner::account_ready, this, &Window::_on_account_ready);
    connect(worker, &JobRunner::finished, thread, &QThread::quit);
    // Runs on the job's thread as the worker finishes: the gate closes before deletion is even queued.
    connect(worker, &JobRunner::finished, worker, [gate = _worker_gate, worker] {
        {
            const std::lock_guard guard(gate->lock);
            if (gate->worker == worker) {
                gate->worker = nullptr;
            }
        }
        worker->deleteLater();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // A report that arrives late must not drop the references of a job started after it.
    connect(worker, &JobRunner::finished, this, [this, worker] {
        if (_worker == worker) {
            _worker = nullptr;
        }
    });
    connect(thread, &QThread::finished, this, [this, thread] {
        if (_thread == thread) {
            _thread = nullptr;
        }
        // A close that waited for the job completes now.
        if (_close_requested && !_thread) {
            close();
        }
    });

    _failures.clear();
    _refusal.reset();
    _report.reset();
    btn_details->setVisible(false);
    _remaining.clear();
    _job_button = job == Job::ENCRYPT ? btn_encrypt : btn_decrypt;
    _derives_password_key = use_password && !derive_once;
    btn_cancel->setEnabled(true);
    total_bar->setValue(0);
    info(QStringLiteral("Starting\u2026"));
    _set_controls_enabled(false);
    thread->start();
}

void Window::_set_controls_enabled(bool enabled) {
    for (QWidget* c : std::initializer_list<QWidget*>{
             folder_edit, key_path_edit, a_t_edit, a_m_edit, a_p_edit, cb_hide_meta, cb_minlog, cb_backup,
             cb_verify, cb_use_filter, filter_edit, btn_defaults, btn_browse, btn_load_key, btn_gen_key,
             btn_clear_key, btn_toggle_pw, btn_encrypt, btn_decrypt}) {
        c->setEnabled(enabled);
    }
    for (QPushButton* b : chunk_buttons) {
        b->setEnabled(enabled);
    }
    for (QToolButton* b : _stepper_buttons) {
        b->setEnabled(enabled);
    }
    pw_edit->setEnabled(enabled && !loaded_key);
    cb_derive_once->setEnabled(enabled && !loaded_key);
    cb_use_filter->setEnabled(enabled && !cb_hide_meta->isChecked());
    filter_edit->setEnabled(enabled && !cb_hide_meta->isChecked());
}

void Window::cancel_work() {
    bool asked = false;
    {
        const std::lock_guard guard(_worker_gate->lock);
        if (_worker_gate->worker != nullptr) {
            _worker_gate->worker->cancel();
            asked = true;
        }
    }
    if (asked) {
        info(QStringLiteral("Cancelling..."));
    }
}

void Window::_stop_job_and_wait() {
    {
        const std::lock_guard guard(_worker_gate->lock);
        if (_worker_gate->worker != nullptr) {
            _worker_gate->worker->cancel();
        }
    }
    if (_thread) {
        // The quit that the finished signal queues here cannot run while this thread waits; asking
        // now is the same request, and a thread that has not reached its event loop yet still ends.
        _thread->quit();
        _thread->wait();
    }
}

void Window::closeEvent(QCloseEvent* event) {
    if (_thread) {
        // Waiting here would freeze the window for as long as an Argon2id derivation takes. The job is
        // asked to stop, the event loop goes on, and the thread's end closes the window; a second
        // request meanwhile changes nothing.
        event->ignore();
        if (!_close_requested) {
            _close_requested = true;
            cancel_work();
        }
        return;
    }
    QWidget::closeEvent(event);
}

void Window::_on_job_started(int count) {
    static_cast<void>(count);
    _reset_byte_progress();
    _last_name.reset();
    total_bar->setValue(0);
}

void Window::_on_job_progress(int current, int total, const QString& name) {
    if (!_last_name || *_last_name != name) {
        _reset_byte_progress();
        _last_name = name;
        // A password is stretched for every file before its first byte moves: about a second with the
        // default parameters, shown as such instead of a still bar.
        if (_derives_password_key && _worker) {
            byte_bar->setRange(0, 0);
            byte_label->setText(DERIVING_TEXT);
        }
    }
    total_bar->setValue(total_percent(current, total));
    info(QStringLiteral("Processing: ") + name +
         (_remaining.isEmpty() ? QString() : QStringLiteral(" (") + _remaining + QStringLiteral(")")));
}

void Window::_on_byte_progress(quint64 processed, quint64 total) {
    if (total == 0) {
        byte_bar->setRange(0, 1);
        byte_bar->setValue(1);
        byte_label->setText(QStringLiteral("File progress: 0 B / 0 B (100%)"));
        return;
    }
    if (_small_file_mode == SmallFileMode::Undecided) {
        _small_file_mode = total <= SMALL_FILE_MAX_BYTES ? SmallFileMode::Small : SmallFileMode::Large;
    }
    const QString total_text = fmt_bytes(total);
    if (_small_file_mode == SmallFileMode::Small) {
        byte_bar->setRange(0, 1);
        const bool done = processed >= total;
        byte_bar->setValue(done ? 1 : 0);
        byte_label->setText(done ? QStringLiteral("File progress: %1 / %1 (100%)").arg(total_text)
                                 : QStringLiteral("File progress: 0 B / %1 (0%)").arg(total_text));
        return;
    }
    const quint64 p = std::min(processed, total);
    const int percent = byte_percent(p, total);
    byte_bar->setRange(0, 100);
    byte_bar->setValue(percent);
    byte_label->setText(
        QStringLiteral("File progress: %1 / %2 (%3%)").arg(fmt_bytes(p), total_text).arg(percent));
}

void Window::_reset_byte_progress() {
    byte_bar->setRange(0, 100);
    byte_bar->setValue(0);
    byte_label->setText(QStringLiteral("File progress: \u2014"));
    byte_label->setToolTip(QString());
    _small_file_mode = SmallFileMode::Undecided;
}

void Window::_refuse(const QString& msg) {
    _failures.clear();
    info(msg);
    _reset_byte_progress();
    total_bar->setValue(0);
}

void Window::_on_file_failed(const QString& path, const QString& reason, const QString& name) {
    _failures.push_back(FileFailure{path, reason, name});
}

void Window::_on_job_refused(const QString& message) {
    _refusal = message;
}

void Window::_on_account_ready(const JobReport& report) {
    _report = report;
}

void Window::show_details() {
    if (!_report || _report->rows.empty()) {
        return;
    }
    if (_results) {
        _results->close();
    }
    // Window-modal without blocking: the event loop, and the window's own tests, go on meanwhile.
    _results = new ResultsView(this, _report->summary, _report->rows);
    _results->setAttribute(Qt::WA_DeleteOnClose);
    _results->open();
}

void Window::_on_job_remaining(qint64 seconds) {
    _remaining = QString::fromStdString(remaining_text(static_cast<double>(seconds)));
}

void Window::_on_job_finished(int ok, int err, bool cancelled) {
    _set_controls_enabled(true);
    btn_cancel->setEnabled(false);
    // The keyboard goes back where the job was started, not to the title bar's first button.
    if (_job_button) {
        _job_button->setFocus(Qt::OtherFocusReason);
    }

    // The account of the job, or the bare counts when none arrived.
    StatusCounts counts;
    if (_report) {
        counts = status_counts(_report->job, _report->account);
    } else {
        counts.job = _job_button == btn_decrypt ? Job::DECRYPT : Job::ENCRYPT;
        counts.cancelled = cancelled;
        counts.done = static_cast<std::uint64_t>(std::max(ok, 0));
        counts.failed = static_cast<std::uint64_t>(std::max(err, 0));
    }
    const QString status = _final_status_fitting(counts, op_label->fontMetrics(), op_label->width());
    // Files kept twice, renamed or done with a warning, and what the job's start or end found.
    const bool noted = counts.kept > 0 || counts.renamed > 0 || counts.warnings > 0;
    QString verdict;
    if (cancelled) {
        verdict = QStringLiteral("Operation aborted.");
    } else if (counts.failed > 0) {
        // Only a job that wrote a log sends the user there.
        verdict = cb_minlog->isChecked()
                      ? QStringLiteral("Completed with errors. Check the log or the status above.")
                      : QStringLiteral("Completed with errors. See the status above.");
    } else if (noted) {
        verdict = QStringLiteral("Completed with warnings. See Details\u2026");
    } else if (ok > 0) {
        verdict = QStringLiteral("Completed successfully. You can start another task.");
    } else {
        verdict = QStringLiteral("No files processed.");
    }
    btn_details->setVisible(_report && !_report->rows.empty());

    const QString empty_selection = std::exchange(_empty_selection_text, QString());
    if (ok == 0 && err == 0 && !cancelled && !empty_selection.isEmpty()) {
        // Nothing was selected: the job only settled what an interrupted one left, and says so as a
        // refusal would.
        _derives_password_key = false;
        _last_name.reset();
        _refuse(empty_selection);
        return;
    }
    total_bar->setValue(0);
    if (_report) {
        // What Details shows, whatever the status line says by then, never cut to fit.
        _report->summary = _refusal ? *_refusal : _final_status(counts);
    }
    // A job that its secret could not start says so, not a count of files it never touched.
    info(_refusal ? *_refusal : status);
    _refusal.reset();
    _remaining.clear();
    _small_file_mode = SmallFileMode::Undecided;
    _derives_password_key = false;
    _last_name.reset();
    byte_bar->setRange(0, 100);
    byte_bar->setValue(0);
    // The reasons follow the verdict, grouped, so a user learns what happened without a log.
    const QStringList groups = group_failures(_failures);
    const QFontMetrics metrics = byte_label->fontMetrics();
    const int width = byte_label->contentsRect().width();
    byte_label->setText(failure_line(
        verdict, groups, [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; }));
    byte_label->setToolTip(
        groups.isEmpty() ? QString() : verdict + QStringLiteral("\n") + groups.join(QStringLiteral("\n")));
}

}  // namespace quillvane
