// The window's frame: title bar, widgets in their order, style, steppers, the status line and dragging.
#include "ui/window.h"

#include <algorithm>
#include <functional>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/limits.h"
#include "ui/argon_steppers.h"
#include "ui/folder_text.h"
#include "ui/style.h"

// The check-box images live in a resource compiled into this static library; nothing else refers to
// it, so it is registered by hand or the linker drops it. Q_INIT_RESOURCE must be used at global scope.
static void init_window_resources() {
    Q_INIT_RESOURCE(quillvane);
}

namespace quillvane {

namespace {

// Keeps a stepper column as high as its field: applies the height rule before the field handles each
// resize of its own.
class StepperHeightSync : public QObject {
  public:
    StepperHeightSync(QLineEdit* edit, QToolButton* up, QToolButton* down)
        : QObject(edit), edit_(edit), up_(up), down_(down) {
        edit->installEventFilter(this);
    }

    void apply() {
        if (up_.isNull() || down_.isNull()) {
            return;  // the window is being taken apart
        }
        int h = edit_->height();
        if (h == 0) {
            const QSize hint = edit_->sizeHint();
            h = hint.isEmpty() ? STEPPER_FALLBACK_FIELD : hint.height();
        }
        const auto [up_h, down_h] = _stepper_heights(h);
        up_->setFixedHeight(up_h);
        down_->setFixedHeight(down_h);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == edit_ && event->type() == QEvent::Resize) {
            apply();
        }
        return false;
    }

  private:
    QLineEdit* edit_;
    QPointer<QToolButton> up_;
    QPointer<QToolButton> down_;
};

// Up and Down in a parameter field step it as its buttons do.
class StepperKeys : public QObject {
  public:
    StepperKeys(QLineEdit* edit, std::function<void(int)> step) : QObject(edit), step_(std::move(step)) {
        edit->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                step_(key == Qt::Key_Up ? +1 : -1);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void(int)> step_;
};

// The style sheet derives the placeholder colour from the text colour each time it polishes a field, and
// it polishes again when the focus comes or goes; the colour is set on the field's palette after each.
class PlaceholderColour : public QObject {
  public:
    explicit PlaceholderColour(QLineEdit* edit) : QObject(edit), edit_(edit) {
        edit->ensurePolished();
        apply();
        edit->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) {
            apply();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void apply() {
        if (edit_->palette().color(QPalette::PlaceholderText) == PLACEHOLDER_COLOUR) {
            return;  // also ends the palette change that setting it causes
        }
        QPalette palette = edit_->palette();
        palette.setColor(QPalette::PlaceholderText, PLACEHOLDER_COLOUR);
        edit_->setPalette(palette);
    }

    QLineEdit* edit_;
};

// Enter presses the focused button, as Space does.
class EnterClicks : public QObject {
  public:
    explicit EnterClicks(QPushButton* button) : QObject(button), button_(button) {
        button->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QPushButton* button_;
};

// The options and parameters: as high as their content where the screen allows, scrolling below that.
class MiddleScroll : public QScrollArea {
  public:
    // Enough to show that there is more to scroll to.
    static constexpr int MIN_HEIGHT = 60;

    QSize sizeHint() const override {
        const QSize body = widget()->sizeHint();
        return {body.width(), body.height() + 2 * frameWidth()};
    }
    // The width is left to the other rows: a window made narrower than the options scrolls them
    // sideways as well.
    QSize minimumSizeHint() const override { return {0, MIN_HEIGHT}; }

  protected:
    // The content's hints change when the style sheet polishes it; the window's layout must hear of it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }
};

// A parameter field with its right text margin: 15% of the field's own size hint, taken before the field
// is styled or placed; a fallback when the hint has no width.
QLineEdit* make_param_field(std::uint32_t value, int fallback_margin) {
    auto* edit = new QLineEdit(QString::number(value));
    const int hint_width = edit->sizeHint().width();
    const int margin = hint_width != 0 ? static_cast<int>(hint_width * 0.15) : fallback_margin;
    edit->setTextMargins(0, 0, margin, 0);
    return edit;
}

QLabel* named_label(const QString& text, const char* object_name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(object_name));
    return label;
}

// What a drag carries for the window: local paths, text, or nothing it can use.
struct DragContent {
    QStringList paths;     // local files and folders, in order
    qsizetype remote = 0;  // URLs that are not local files
    bool text = false;
};

DragContent drag_content(const QMimeData* mime) {
    DragContent c;
    if (mime == nullptr) {
        return c;
    }
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile()) {
                c.paths << url.toLocalFile();
            } else {
                ++c.remote;
            }
        }
    }
    c.text = mime->hasText() && !mime->text().trimmed().isEmpty();
    return c;
}

const QString DROP_REFUSED = QStringLiteral("Only a folder or a file of this computer can be dropped here.");
const QString DROP_DURING_JOB =
    QStringLiteral("A job is running: the folder can be changed when it has ended.");

}  // namespace

Window::Window() {
    init_window_resources();

    // Our own frame: no system title bar; outside the rounded body the window is see-through.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(1.0);

    chunk_values.assign(CHUNK_CHOICES_MIB.begin(), CHUNK_CHOICES_MIB.end());

    // The container carries the style sheet, so the window itself and its dialogs stay unstyled.
    container = new QFrame(this);
    container->setObjectName(QStringLiteral("container"));
    container->setStyleSheet(window_style_sheet());
    container_layout = new QVBoxLayout(container);
    container_layout->setContentsMargins(14, 14, 14, 14);
    container_layout->setSpacing(10);

    _build_title_bar();
    // The options and the parameters sit in a scroll area, so that a low screen never cuts them off.
    auto* middle_body = new QWidget();
    middle_body->setObjectName(QStringLiteral("middle_body"));
    auto* middle = new QVBoxLayout(middle_body);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(container_layout->spacing());
    _build_controls(middle);
    _build_parameters(middle);
    middle_scroll = new MiddleScroll();
    middle_scroll->setObjectName(QStringLiteral("middle"));
    middle_scroll->setFrameShape(QFrame::NoFrame);
    middle_scroll->setWidgetResizable(true);
    middle_scroll->setWidget(middle_body);
    middle_scroll->viewport()->setAutoFillBackground(false);
    middle_scroll->setFocusPolicy(Qt::NoFocus);
    container_layout->addWidget(middle_scroll);
    _build_progress_and_actions();

    // The container fills the window: its rounded, bordered body is all that is painted.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container);

    for (QLineEdit* edit : container->findChildren<QLineEdit*>()) {
        new PlaceholderColour(edit);
        edit->installEventFilter(this);
    }
    setAcceptDrops(true);
    _name_widgets();

    // Keyboard: Enter presses the focused button, Escape cancels a running job, and the folder field
    // has the focus when the window opens.
    for (QPushButton* b : container->findChildren<QPushButton*>()) {
        new EnterClicks(b);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &Window::cancel_work);
    folder_edit->setFocus();

    _on_hide_meta_toggled(cb_hide_meta->isChecked());
    info(QStringLiteral("Ready. Select a folder and choose a mode (Encrypt/Decrypt)."));
}

void Window::fit_height_to(int available) {
    const int wanted = std::max(height(), sizeHint().height());
    const int fitted = std::max(minimumSizeHint().height(), std::min(wanted, available));
    resize(width(), fitted);
}

void Window::_build_title_bar() {
    titlebar = new QFrame(container);
    auto* row = new QHBoxLayout(titlebar);
    row->setContentsMargins(12, 8, 12, 8);
    title_label = named_label(QStringLiteral("Quillvane"), "title_label");
    btn_min = new QPushButton(QStringLiteral("\u2013"));
    btn_min->setFixedSize(32, 28);
    btn_close = new QPushButton(QStringLiteral("\u00d7"));
    btn_close->setFixedSize(32, 28);
    row->addWidget(title_label);
    row->addStretch(1);
    row->addWidget(btn_min);
    row->addWidget(btn_close);
    connect(btn_min, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
    container_layout->addWidget(titlebar);
}

void Window::_build_controls(QVBoxLayout* middle) {
    auto* folder_row = new QHBoxLayout();
    folder_edit = new QLineEdit();
    folder_edit->setPlaceholderText(QStringLiteral("Choose a folder..."));
    btn_browse = new QPushButton(QStringLiteral("Browse"));
    connect(btn_browse, &QPushButton::clicked, this, &Window::choose_folder);
    folder_row->addWidget(folder_edit, 1);
    folder_row->addWidget(btn_browse);
    container_layout->addLayout(folder_row);

    auto* pw_row = new QHBoxLayout();
    pw_edit = new QLineEdit();
    pw_edit->setPlaceholderText(QStringLiteral("Enter password (optional \u2014 if not using a key file)"));
    pw_edit->setEchoMode(QLineEdit::Password);
    connect(pw_edit, &QLineEdit::textChanged, this, &Window::update_strength);
    btn_toggle_pw = new QPushButton(QStringLiteral("Show"));
    btn_toggle_pw->setCheckable(true);
    btn_toggle_pw->setFixedWidth(80);
    connect(btn_toggle_pw, &QPushButton::clicked, this, &Window::toggle_password_visibility);
    pw_row->addWidget(pw_edit);
    pw_row->addWidget(btn_toggle_pw);
    container_layout->addLayout(pw_row);

    // No value is set: the bar stays empty and shows no percentage until a password is typed.
    str_bar = new QProgressBar();
    str_bar->setRange(0, 100);
    container_layout->addWidget(str_bar);
    // The warning stands beside the figure; the row keeps the height of the label alone.
    auto* bits_row = new QHBoxLayout();
    bits_label = new QLabel(QStringLiteral("Entropy: 0 bits (weak)"));
    strength_warning = new QLabel();
    bits_row->addWidget(bits_label);
    bits_row->addWidget(strength_warning, 1);
    container_layout->addLayout(bits_row);

    auto* key_row = new QHBoxLayout();
    key_path_edit = new QLineEdit();
    key_path_edit->setPlaceholderText(QStringLiteral("Path to key file (.key) \u2014 optional"));
    // Keys are chosen with Load and Generate; typed text would be ignored, so none can be typed.
    key_path_edit->setReadOnly(true);
    btn_load_key = new QPushButton(QStringLiteral("Load Key"));
    connect(btn_load_key, &QPushButton::clicked, this, &Window::load_key_from_file);
    btn_gen_key = new QPushButton(QStringLiteral("Generate Key"));
    connect(btn_gen_key, &QPushButton::clicked, this, &Window::generate_key_to_file);
    btn_clear_key = new QPushButton(QStringLiteral("Remove Key"));
    connect(btn_clear_key, &QPushButton::clicked, this, &Window::clear_loaded_key);
    key_row->addWidget(key_path_edit, 1);
    key_row->addWidget(btn_load_key);
    key_row->addWidget(btn_gen_key);
    key_row->addWidget(btn_clear_key);
    container_layout->addLayout(key_row);

    cb_use_filter = new QCheckBox(QStringLiteral("Use extension filters (recursively)"));
    middle->addWidget(cb_use_filter);
    filter_edit = new QLineEdit();
    filter_edit->setPlaceholderText(QStringLiteral("E.g.: .*txt .*jpg .*pdf (spaces or commas)"));
    middle->addWidget(filter_edit);
    cb_hide_meta = new QCheckBox(QStringLiteral("Hide metadata (name/extension)"));
    connect(cb_hide_meta, &QCheckBox::toggled, this, &Window::_on_hide_meta_toggled);
    middle->addWidget(cb_hide_meta);
    cb_minlog = new QCheckBox(QStringLiteral("Enable file logging (INFO/WARNING/ERROR)"));
    middle->addWidget(cb_minlog);
    cb_backup = new QCheckBox(QStringLiteral(
        "Create backups in the 'backup' subfolder (encryption: plaintext copy; decryption: *.enc copy)"));
    cb_backup->setToolTip(
        QStringLiteral("Encryption copies each original into backup/ unencrypted: those copies stay readable "
                       "until you delete them."));
    middle->addWidget(cb_backup);
    cb_verify = new QCheckBox(QStringLiteral("Verify each container from disk before removing its original"));
    cb_verify->setObjectName(QStringLiteral("cb_verify"));
    cb_verify->setToolTip(QStringLiteral(
        "Encryption reads each container back from the disk, not from memory, and checks it in full "
        "(key, every frame, footer, MAC) before the original is removed. It costs one more full read and "
        "check of every container: encryption takes up to about twice as long."));
    middle->addWidget(cb_verify);
}

void Window::_build_parameters(QVBoxLayout* middle) {
    param_frame = new QFrame(container);
    auto* frame_layout = new QVBoxLayout(param_frame);
    frame_layout->setContentsMargins(10, 10, 10, 10);
    frame_layout->addWidget(named_label(QStringLiteral("Argon2id Parameters"), "params_heading"));

    a_t_edit = make_param_field(DEFAULT_ARGON_T, 120);
    a_m_edit = make_param_field(DEFAULT_ARGON_M, 180);
    a_p_edit = make_param_field(DEFAULT_ARGON_P, 120);
    auto* param_row = new QHBoxLayout();
    // Each label is its field's buddy: a screen reader announces the field by it.
    const auto add_param = [&](const QString& text, const char* label_name, QLineEdit* edit,
                               std::span<const std::uint32_t> presets) {
        QLabel* label = named_label(text, label_name);
        label->setBuddy(edit);
        param_row->addWidget(label);
        param_row->addLayout(_wrap_with_steppers(edit, presets));
    };
    add_param(QStringLiteral("t (iterations):"), "t_label", a_t_edit, ARGON_T_PRESETS);
    add_param(QStringLiteral("m (KiB):"), "m_label", a_m_edit, ARGON_M_PRESETS);
    add_param(QStringLiteral("p (parallelism):"), "p_label", a_p_edit, ARGON_P_PRESETS);
    frame_layout->addLayout(param_row);

    auto* chunk_row = new QHBoxLayout();
    chunk_row->addWidget(named_label(QStringLiteral("Chunk size (MiB):"), "chunk_label"));
    chunk_group = new QButtonGroup(this);
    chunk_group->setExclusive(true);
    for (std::size_t i = 0; i < chunk_values.size(); ++i) {
        auto* button = new QPushButton(QString::number(chunk_values[i]));
        button->setCheckable(true);
        button->setChecked(chunk_values[i] == DEFAULT_CHUNK_MIB);
        chunk_group->addButton(button, static_cast<int>(i));
        chunk_buttons.push_back(button);
        chunk_row->addWidget(button);
    }
    frame_layout->addLayout(chunk_row);

    // The switch shares the row of "Restore defaults": the rows above and below keep their places.
    auto* last_row = new QHBoxLayout();
    cb_derive_once =
        new QCheckBox(QStringLiteral("Derive the key once for this job (faster for many files)"));
    cb_derive_once->setToolTip(QStringLiteral(
        "Encryption with a password: one Argon2id run for the whole job instead of one per file. Every "
        "container still has its own content key and opens on its own, but the containers of the job share "
        "one salt and parameters, so anyone who sees them can tell that they share a password."));
    last_row->addWidget(cb_derive_once, 1);
    btn_defaults = new QPushButton(QStringLiteral("Restore defaults"));
    connect(btn_defaults, &QPushButton::clicked, this, &Window::restore_argon_defaults);
    last_row->addWidget(btn_defaults);
    frame_layout->addLayout(last_row);
    middle->addWidget(param_frame);
}

void Window::_build_progress_and_actions() {
    op_label = new ElidedLabel(QStringLiteral("\u2014"));
    btn_details = new QPushButton(QStringLiteral("Details\u2026"));
    btn_details->setVisible(false);
    connect(btn_details, &QPushButton::clicked, this, &Window::show_details);
    auto* status_row = new QHBoxLayout();
    status_row->addWidget(op_label, 1);
    status_row->addWidget(btn_details);
    container_layout->addLayout(status_row);
    total_bar = new QProgressBar();
    total_bar->setRange(0, 100);
    total_bar->setValue(0);
    container_layout->addWidget(total_bar);
    byte_label = new ElidedLabel(QStringLiteral("File progress: \u2014"));
    container_layout->addWidget(byte_label);
    byte_bar = new QProgressBar();
    byte_bar->setRange(0, 100);
    byte_bar->setValue(0);
    container_layout->addWidget(byte_bar);

    auto* actions = new QHBoxLayout();
    btn_encrypt = new QPushButton(QStringLiteral("Encrypt"));
    btn_decrypt = new QPushButton(QStringLiteral("Decrypt"));
    btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    btn_cancel->setEnabled(false);
    connect(btn_encrypt, &QPushButton::clicked, this, &Window::start_encrypt);
    connect(btn_decrypt, &QPushButton::clicked, this, &Window::start_decrypt);
    connect(btn_cancel, &QPushButton::clicked, this, &Window::cancel_work);
    actions->addWidget(btn_encrypt);
    actions->addWidget(btn_decrypt);
    actions->addStretch(1);
    actions->addWidget(btn_cancel);
    // A frameless window has no border to drag: the grip in the corner resizes it.
    size_grip = new QSizeGrip(this);
    actions->addWidget(size_grip, 0, Qt::AlignBottom | Qt::AlignRight);
    container_layout->addLayout(actions);
}

QHBoxLayout* Window::_wrap_with_steppers(QLineEdit* edit, std::span<const std::uint32_t> presets) {
    edit->setProperty("argon-stepped", true);

    auto* row = new QHBoxLayout();
    row->setSpacing(GAP_OUTER);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(GAP_INNER);
    column->setContentsMargins(0, 0, 0, 0);

    // The fields take Up and Down themselves, so the buttons stay out of the tab chain.
    auto* up = new QToolButton();
    up->setFocusPolicy(Qt::NoFocus);
    up->setText(QStringLiteral("\u25b2"));
    up->setObjectName(QStringLiteral("argonStepUp"));
    auto* down = new QToolButton();
    down->setText(QStringLiteral("\u25bc"));
    down->setObjectName(QStringLiteral("argonStepDown"));
    down->setFocusPolicy(Qt::NoFocus);
    column->addWidget(up);
    column->addWidget(down);
    row->addWidget(edit);
    row->addLayout(column);

    // Once the event loop runs the field has its laid-out height; after that every resize re-applies.
    auto* sync = new StepperHeightSync(edit, up, down);
    QTimer::singleShot(0, sync, [sync] { sync->apply(); });

    connect(up, &QToolButton::clicked, this, [this, edit, presets] { _step_preset(edit, presets, +1); });
    connect(down, &QToolButton::clicked, this, [this, edit, presets] { _step_preset(edit, presets, -1); });
    new StepperKeys(edit, [this, edit, presets](int direction) { _step_preset(edit, presets, direction); });
    _stepper_buttons.push_back(up);
    _stepper_buttons.push_back(down);
    return row;
}

void Window::_step_preset(QLineEdit* edit, std::span<const std::uint32_t> presets, int direction) {
    const std::uint32_t next = _preset_after_step(_parse_whole_number(edit->text()), presets, direction);
    edit->setText(QString::number(next));
}

void Window::info(const QString& msg) {
    op_label->setText(msg);
    // The failed files of the job stay one hover away, whatever the status line says now.
    op_label->setToolTip(_failures.empty() ? QString() : failure_details(msg, _failures));
}

void Window::_on_hide_meta_toggled(bool checked) {
    cb_use_filter->setEnabled(!checked);
    filter_edit->setEnabled(!checked);
}

void Window::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint in_container = event->position().toPoint() - container->pos();
        if (titlebar->geometry().contains(in_container)) {
            _drag_pos = event->globalPosition().toPoint() - frameGeometry().topLeft();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void Window::mouseMoveEvent(QMouseEvent* event) {
    if (_drag_pos && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *_drag_pos);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void Window::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _drag_pos) {
        _drag_pos.reset();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Window::_name_widgets() {
    // Object names are the fields' names. The accessible name is what a screen reader announces: the
    // visible text where that says what the control does, words where the face is a symbol or a number.
    struct Naming {
        QWidget* widget;
        const char* object_name;
        QString name;  // empty: the visible text serves
        QString description;
    };
    const Naming namings[] = {
        {titlebar, "titlebar", {}, {}},
        {btn_min, "btn_min", QStringLiteral("Minimise"), QStringLiteral("Minimise the window")},
        {btn_close, "btn_close", QStringLiteral("Close"), QStringLiteral("Close the window")},
        {folder_edit, "folder_edit", QStringLiteral("Folder to encrypt or decrypt"),
         QStringLiteral(
             "Every file below this folder is processed; a folder can also be dropped on the window")},
        {btn_browse, "btn_browse", QStringLiteral("Browse"), QStringLiteral("Choose the folder in a dialog")},
        {pw_edit, "pw_edit", QStringLiteral("Password"), QStringLiteral("Used when no key file is loaded")},
        {btn_toggle_pw, "btn_toggle_pw", QStringLiteral("Show password"),
         QStringLiteral("Shows or hides the typed password")},
        {str_bar, "str_bar", QStringLiteral("Password strength"), {}},
        {bits_label, "bits_label", {}, {}},
        {strength_warning, "strength_warning", QStringLiteral("Password warning"), {}},
        {key_path_edit, "key_path_edit", QStringLiteral("Key file"),
         QStringLiteral("The loaded key file; use Load Key or Generate Key")},
        {btn_load_key, "btn_load_key", QStringLiteral("Load key file"), {}},
        {btn_gen_key, "btn_gen_key", QStringLiteral("Generate key file"),
         QStringLiteral("Writes 32 random bytes to a new file and loads it")},
        {btn_clear_key, "btn_clear_key", QStringLiteral("Remove key file"),
         QStringLiteral("Forgets the loaded key; the file stays")},
        {cb_use_filter, "cb_use_filter", {}, {}},
        {filter_edit, "filter_edit", QStringLiteral("Extensions to process"),
         QStringLiteral("Extensions separated by spaces or commas, for example .txt .pdf")},
        {cb_hide_meta, "cb_hide_meta", {}, {}},
        {cb_minlog, "cb_minlog", {}, {}},
        {cb_backup, "cb_backup", {}, {}},
        {cb_verify, "cb_verify", {}, {}},
        {cb_derive_once, "cb_derive_once", {}, {}},
        {param_frame, "param_frame", {}, {}},
        {a_t_edit, "a_t_edit", QStringLiteral("t (iterations)"), QStringLiteral("Argon2id passes, 1 to 10")},
        {a_m_edit, "a_m_edit", QStringLiteral("m (KiB)"),
         QStringLiteral("Argon2id memory in KiB, 32768 to 1048576")},
        {a_p_edit, "a_p_edit", QStringLiteral("p (parallelism)"), QStringLiteral("Argon2id lanes, 1 to 16")},
        {btn_defaults, "btn_defaults", {}, QStringLiteral("Argon2id t 5, m 262144, p 6 and 8 MiB chunks")},
        {middle_scroll->verticalScrollBar(), "middle_vscroll", QStringLiteral("Scroll the options"), {}},
        {middle_scroll->horizontalScrollBar(),
         "middle_hscroll",
         QStringLiteral("Scroll the options sideways"),
         {}},
        {size_grip, "size_grip", QStringLiteral("Resize the window"), {}},
        {op_label, "op_label", QStringLiteral("Status"), {}},
        {total_bar, "total_bar", QStringLiteral("Total progress"), QStringLiteral("Files done of the job")},
        {byte_label, "byte_label", {}, {}},
        {byte_bar, "byte_bar", QStringLiteral("File progress"),
         QStringLiteral("Bytes done of the current file")},
        {btn_encrypt, "btn_encrypt", {}, QStringLiteral("Encrypts every file of the folder in place")},
        {btn_decrypt, "btn_decrypt", {}, QStringLiteral("Decrypts every container of the folder in place")},
        {btn_cancel, "btn_cancel", {}, QStringLiteral("Stops the job after the current step")},
        {btn_details, "btn_details", QStringLiteral("Details of the last job"),
         QStringLiteral("Lists each file that was skipped, kept, renamed or failed, with why")},
    };
    for (const Naming& n : namings) {
        n.widget->setObjectName(QString::fromLatin1(n.object_name));
        if (!n.name.isEmpty()) {
            n.widget->setAccessibleName(n.name);
        }
        if (!n.description.isEmpty()) {
            n.widget->setAccessibleDescription(n.description);
        }
    }
    chunk_group->setObjectName(QStringLiteral("chunk_group"));
    for (std::size_t i = 0; i < chunk_buttons.size(); ++i) {
        chunk_buttons[i]->setObjectName(QStringLiteral("chunk_%1").arg(chunk_values[i]));
        chunk_buttons[i]->setAccessibleName(QStringLiteral("Chunk size %1 MiB").arg(chunk_values[i]));
    }
    // The stepper buttons keep the object names the style sheet selects them by; up then down for each.
    const QString letters[] = {QStringLiteral("t"), QStringLiteral("m"), QStringLiteral("p")};
    for (std::size_t i = 0; i < _stepper_buttons.size(); ++i) {
        const QString& letter = letters[(i / 2) % 3];
        _stepper_buttons[i]->setAccessibleName(
            (i % 2 == 0 ? QStringLiteral("Increase ") : QStringLiteral("Decrease ")) + letter);
    }
}

bool Window::choose_folder_from(const QStringList& paths, PathOrigin origin) {
    if (job_running()) {
        info(DROP_DURING_JOB);
        return false;
    }
    const std::optional<FolderPick> pick = _folder_from_paths(paths);
    if (!pick) {
        info(origin == PathOrigin::DROP || paths.isEmpty()
                 ? DROP_REFUSED
                 : QStringLiteral("Not a folder or a file: ") + paths.join(QStringLiteral(", ")));
        return false;
    }
    folder_edit->setText(pick->folder);
    info(_folder_pick_text(*pick));
    return true;
}

void Window::_handle_drop_event(QDropEvent* event, QLineEdit* target, bool drop) {
    const DragContent content = drag_content(event->mimeData());
    const bool paths = !content.paths.isEmpty();
    // Text is taken only by the folder field, and only as a whole new value.
    const bool text_for_folder = !paths && content.remote == 0 && content.text && target == folder_edit;
    if (job_running() || (!paths && !text_for_folder)) {
        event->ignore();
        if (drop || event->type() == QEvent::DragEnter) {
            info(job_running() ? DROP_DURING_JOB : DROP_REFUSED);
        }
        return;
    }
    if (!drop) {
        event->acceptProposedAction();
        return;
    }
    if (paths) {
        if (choose_folder_from(content.paths, PathOrigin::DROP)) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
        return;
    }
    folder_edit->setText(event->mimeData()->text().trimmed().section(QLatin1Char('\n'), 0, 0).trimmed());
    event->acceptProposedAction();
}

void Window::dragEnterEvent(QDragEnterEvent* event) {
    _handle_drop_event(event, nullptr, false);
}

void Window::dropEvent(QDropEvent* event) {
    _handle_drop_event(event, nullptr, true);
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return QWidget::eventFilter(watched, event);
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    auto* drag = static_cast<QDropEvent*>(event);
    // Dropped paths always go to the folder field, wherever they fall; text only into the folder field.
    // Other fields keep taking dropped text as line edits do.
    if (edit != folder_edit && !drag->mimeData()->hasUrls()) {
        return QWidget::eventFilter(watched, event);
    }
    // Taken here for moves too, so that the field's cursor does not follow the pointer: the drop
    // replaces, it never inserts.
    _handle_drop_event(drag, edit, type == QEvent::Drop);
    return true;
}

}  // namespace quillvane
