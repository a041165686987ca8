// The application's one window: a frameless dark frame with its own title bar and every control of a job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include "engine/secret.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillvane {

// How the file bar shows the current file: decided at its first report with a total.
enum class SmallFileMode { Undecided, Small, Large };

// Widgets and state are public so that the handlers, spread over several files, and the tests reach
// them by the names the rest of the code uses.
class Window : public QWidget {
    Q_OBJECT

  public:
    Window();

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

    // Argon2id parameters and chunk size.
    QFrame* param_frame = nullptr;
    QLineEdit* a_t_edit = nullptr;
    QLineEdit* a_m_edit = nullptr;
    QLineEdit* a_p_edit = nullptr;
    QButtonGroup* chunk_group = nullptr;
    QPushButton* btn_defaults = nullptr;

    // Status, progress and actions.
    QLabel* op_label = nullptr;
    QProgressBar* total_bar = nullptr;
    QLabel* byte_label = nullptr;
    QProgressBar* byte_bar = nullptr;
    QPushButton* btn_encrypt = nullptr;
    QPushButton* btn_decrypt = nullptr;
    QPushButton* btn_cancel = nullptr;

    // State for the life of the window; nothing of it is saved.
    std::optional<QPoint> _drag_pos;                       // cursor minus top-left while dragging
    std::optional<SecretBytes> loaded_key;                 // the loaded or generated key file's bytes
    std::optional<std::filesystem::path> loaded_key_path;  // that key file, as the dialog gave it
    QPointer<QThread> _thread;                             // the running job's thread
    QPointer<QObject> _worker;                             // the running job's Worker
    std::optional<QString> _last_name;                     // file the file bar describes
    SmallFileMode _small_file_mode = SmallFileMode::Undecided;
    std::vector<std::uint32_t> chunk_values;     // MiB, one per chunk button
    std::vector<QPushButton*> chunk_buttons;     // in the order of chunk_values
    std::vector<QToolButton*> _stepper_buttons;  // up then down, for t, m and p

    // Builds the stepper column of one parameter field; returns the row holding field and column. The
    // buttons keep `presets`, so it must outlive the window (the preset lists are constants).
    QHBoxLayout* _wrap_with_steppers(QLineEdit* edit, std::span<const std::uint32_t> presets);
    // Moves a parameter field to the neighbouring preset; direction +1 or -1.
    void _step_preset(QLineEdit* edit, std::span<const std::uint32_t> presets, int direction);

  public slots:
    // The status line: every message for the user goes through here; the last one written shows.
    void info(const QString& msg);
    // The extension filter and hidden metadata exclude each other.
    void _on_hide_meta_toggled(bool checked);

    // Folder, password, key file and parameter handlers.
    void choose_folder();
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

  protected:
    // Dragging by the title bar; every other mouse event goes to QWidget.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void _build_title_bar();
    void _build_controls();
    void _build_parameters();
    void _build_progress_and_actions();
};

}  // namespace quillvane
