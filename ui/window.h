// The application's one window: a frameless dark frame with its own title bar and every control of a job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include "common/limits.h"
#include "engine/secret.h"
#include "ui/elided_label.h"
#include "ui/failure_report.h"
#include "ui/job_runner.h"
#include "ui/results_view.h"
#include "ui/strength.h"

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSizeGrip;
class QToolButton;
class QVBoxLayout;

namespace quillvane {

// How the file bar shows the current file: decided at its first report with a total.
enum class SmallFileMode { Undecided, Small, Large };

// Where paths for the folder field come from: the program's arguments or a drop on the window.
enum class PathOrigin { ARGUMENTS, DROP };

// Tells whether a typed copy of the password equals the one in the password field.
using PasswordMatcher = std::function<bool(const SecretBytes&)>;

// The toolkit's file and folder dialogs, and the password confirmation, reached through these so that
// tests can answer in their place. The file dialogs return the chosen path, or empty text when the user
// cancels.
struct FileDialogs {
    // (parent, title, start folder)
    std::function<QString(QWidget*, const QString&, const QString&)> existing_directory;
    // (parent, title, start folder or proposed name, filter)
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> open_file;
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file;
    // (parent, number of files, matcher): asks for the password again until a typed copy matches
    // (true) or the user gives up (false).
    std::function<bool(QWidget*, int, const PasswordMatcher&)> confirm_password;
};

// The toolkit's own dialogs.
FileDialogs toolkit_file_dialogs();

// The one way the interface thread reaches a running job. The job's thread clears it, under the lock,
// before the runner is handed to deferred deletion, so a cancel never reaches a runner that is gone,
// however the two threads interleave.
struct WorkerGate {
    std::mutex lock;
    JobRunner* worker = nullptr;
};

// The widgets are private: the handlers, spread over several files, reach them by these names, and tests
// find them by their object names, which are the same names.
class Window : public QWidget {
    Q_OBJECT

  public:
    Window();
    // Asks a running job to stop and waits for its thread, so that no thread outlives the window. The
    // window is normally closed only after its job has ended (closeEvent), so this rarely waits.
    ~Window() override;

    // State for the life of the window; nothing of it is saved.
    std::optional<QPoint> _drag_pos;                       // cursor minus top-left while dragging
    std::optional<SecretBytes> loaded_key;                 // the loaded or generated key file's bytes
    std::optional<std::filesystem::path> loaded_key_path;  // that key file, as the dialog gave it
    QPointer<QThread> _thread;                             // the running job's thread
    QPointer<JobRunner> _worker;                           // the running job's runner
    QPointer<QPushButton> _job_button;                     // Encrypt or Decrypt: started the last job
    std::optional<QString> _last_name;                     // file the file bar describes
    SmallFileMode _small_file_mode = SmallFileMode::Undecided;
    std::vector<std::uint32_t> chunk_values;  // MiB, one per chunk button
    FileDialogs dialogs = toolkit_file_dialogs();
    std::shared_ptr<WorkerGate> _worker_gate = std::make_shared<WorkerGate>();
    bool _close_requested = false;       // closing waits for the running job to end
    bool _derives_password_key = false;  // the running job stretches a password with Argon2id
    std::vector<FileFailure> _failures;  // of the running or last job, in order
    std::optional<QString> _refusal;     // the running job's secret did not open its first container
    std::optional<JobReport> _report;    // of the running or last job, once its account arrived
    QPointer<ResultsView> _results;      // the open results view, if any
    QString _remaining;                  // the running password job's estimate, "about 1:23 left"
    // Set for a job that selected nothing: what its end says instead of the counts.
    QString _empty_selection_text;

    // Builds the stepper column of one parameter field; returns the row holding field and column. The
    // buttons keep `presets`, so it must outlive the window (the preset lists are constants).
    QHBoxLayout* _wrap_with_steppers(QLineEdit* edit, std::span<const std::uint32_t> presets);
    // Moves a parameter field to the neighbouring preset; direction +1 or -1.
    void _step_preset(QLineEdit* edit, std::span<const std::uint32_t> presets, int direction);

    // The Argon2id fields (t, m, p); on invalid text the defaults, restored in the fields with a status.
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> _read_params();
    // The checked chunk size in bytes; the default when none is checked.
    std::uint64_t _chunk_bytes() const;

    // Checks the press, previews the selection and starts the worker on a new thread; "encrypt" or
    // "decrypt". Every refusal is one status text.
    void _start_job(std::string_view job);
    // A job's thread exists and runs: the folder, the credentials and the parameters are locked.
    bool job_running() const;
    // Locks (false) or unlocks (true) every control a job must not change.
    void _set_controls_enabled(bool enabled);
    void _reset_byte_progress();
    // A press that starts nothing: its status text, and the file display of an earlier job cleared.
    void _refuse(const QString& msg);
    // Height for a screen whose available height is `available`: the layout's natural height, at least
    // the height asked for, at most what the screen has (the middle part scrolls for the rest).
    void fit_height_to(int available);

  public slots:
    // The status line: every message for the user goes through here; the last one written shows.
    void info(const QString& msg);
    // The extension filter and hidden metadata exclude each other.
    void _on_hide_meta_toggled(bool checked);

    // Folder, password, key file and parameter handlers.
    void choose_folder();
    // The folder field from paths given to the program or dropped on the window: a folder itself, a file
    // its folder, of several the first folder; refused while a job runs. Every outcome is a status text;
    // true when the field was filled.
    bool choose_folder_from(const QStringList& paths, PathOrigin origin);
    void update_strength(const QString& text);
    void toggle_password_visibility();
    void load_key_from_file();
    void generate_key_to_file();
    void clear_loaded_key();
    void restore_argon_defaults();

    // Job control.
    void start_encrypt();
    void start_decrypt();
    void cancel_work();
    // Opens the results of the last job: every entry that was not simply done.
    void show_details();

    // The worker's reports, queued to the interface thread.
    void _on_job_started(int count);
    void _on_job_progress(int current, int total, const QString& name);
    void _on_byte_progress(quint64 processed, quint64 total);
    void _on_job_finished(int ok, int err, bool cancelled);
    void _on_file_failed(const QString& path, const QString& reason, const QString& name);
    void _on_job_refused(const QString& message);
    void _on_account_ready(const quillvane::JobReport& report);
    void _on_job_remaining(qint64 seconds);

  protected:
    // Closing while a job runs cancels it and keeps the window open, painting and responsive, until the
    // job's thread has ended; then the window closes by itself. A closed window leaves neither a running
    // thread nor a half-written file behind.
    void closeEvent(QCloseEvent* event) override;

    // Local folders and files dropped anywhere on the window choose the folder (choose_folder_from).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The line edits would insert dropped text where it falls: drops on them are taken here instead.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Dragging by the title bar; every other mouse event goes to QWidget.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // Title bar and frame.
    QFrame* container = nullptr;
    QVBoxLayout* container_layout = nullptr;
    QFrame* titlebar = nullptr;
    QLabel* title_label = nullptr;
    QPushButton* btn_min = nullptr;
    QPushButton* btn_close = nullptr;

    // Folder and credentials.
    QLineEdit* folder_edit = nullptr;
    QPushButton* btn_browse = nullptr;
    QLineEdit* pw_edit = nullptr;
    QPushButton* btn_toggle_pw = nullptr;
    QProgressBar* str_bar = nullptr;
    QLabel* bits_label = nullptr;
    QLabel* strength_warning = nullptr;  // beside bits_label: how guessable the password is
    QLineEdit* key_path_edit = nullptr;
    QPushButton* btn_load_key = nullptr;
    QPushButton* btn_gen_key = nullptr;
    QPushButton* btn_clear_key = nullptr;

    // Switches.
    QCheckBox* cb_use_filter = nullptr;
    QLineEdit* filter_edit = nullptr;
    QCheckBox* cb_hide_meta = nullptr;
    QCheckBox* cb_minlog = nullptr;
    QCheckBox* cb_backup = nullptr;
    QCheckBox* cb_verify = nullptr;
    QCheckBox* cb_derive_once = nullptr;  // password encryption: one derivation for the whole job

    // Argon2id parameters and chunk size.
    QFrame* param_frame = nullptr;
    QLineEdit* a_t_edit = nullptr;
    QLineEdit* a_m_edit = nullptr;
    QLineEdit* a_p_edit = nullptr;
    QButtonGroup* chunk_group = nullptr;
    std::vector<QPushButton*> chunk_buttons;     // in the order of chunk_values
    std::vector<QToolButton*> _stepper_buttons;  // up then down, for t, m and p
    QPushButton* btn_defaults = nullptr;
    // The options and parameters scroll when the screen is too low for the whole layout.
    QScrollArea* middle_scroll = nullptr;
    QSizeGrip* size_grip = nullptr;

    // Status, progress and actions.
    // Both show paths and names: they elide in the middle and never widen the window.
    ElidedLabel* op_label = nullptr;
    QProgressBar* total_bar = nullptr;
    ElidedLabel* byte_label = nullptr;
    QProgressBar* byte_bar = nullptr;
    QPushButton* btn_encrypt = nullptr;
    QPushButton* btn_decrypt = nullptr;
    QPushButton* btn_cancel = nullptr;
    // Beside the status line: opens the last job's results; shown only when it has rows.
    QPushButton* btn_details = nullptr;

    // Cancels a running job and waits until its thread has ended.
    void _stop_job_and_wait();
    // Key mode: the key is in use, the password field is locked and the meter shows the key.
    void _enter_key_mode(SecretBytes key, const std::filesystem::path& path);
    // The meter while a key is loaded: full, green, no warning.
    void _show_key_strength();
    // Colours the strength bar (red, amber, green) through its "level" property.
    void _set_strength_level(StrengthLevel level);
    void _build_title_bar();
    void _build_controls(QVBoxLayout* middle);
    void _build_parameters(QVBoxLayout* middle);
    void _build_progress_and_actions();
    // The window's answer to a drag or a drop over it (`target` the line edit under it, or none).
    void _handle_drop_event(QDropEvent* event, QLineEdit* target, bool drop);
    // Accessible names and descriptions, and the object names that tests find the widgets by.
    void _name_widgets();
};

}  // namespace quillvane
