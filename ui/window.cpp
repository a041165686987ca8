// The window's frame: title bar, widgets in their order, style, steppers, the status line and dragging.
#include "ui/window.h"

#include <algorithm>
#include <functional>

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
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
#include <QVBoxLayout>

#include "common/limits.h"
#include "ui/argon_steppers.h"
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
    }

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
    title_label = new QLabel(QStringLiteral("Quillvane"));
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
    bits_label = new QLabel(QStringLiteral("Entropy: 0 bits (weak)"));
    container_layout->addWidget(bits_label);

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
    middle->addWidget(cb_backup);
}

void Window::_build_parameters(QVBoxLayout* middle) {
    param_frame = new QFrame(container);
    auto* frame_layout = new QVBoxLayout(param_frame);
    frame_layout->setContentsMargins(10, 10, 10, 10);
    frame_layout->addWidget(new QLabel(QStringLiteral("Argon2id Parameters")));

    a_t_edit = make_param_field(DEFAULT_ARGON_T, 120);
    a_m_edit = make_param_field(DEFAULT_ARGON_M, 180);
    a_p_edit = make_param_field(DEFAULT_ARGON_P, 120);
    auto* param_row = new QHBoxLayout();
    param_row->addWidget(new QLabel(QStringLiteral("t (iterations):")));
    param_row->addLayout(_wrap_with_steppers(a_t_edit, ARGON_T_PRESETS));
    param_row->addWidget(new QLabel(QStringLiteral("m (KiB):")));
    param_row->addLayout(_wrap_with_steppers(a_m_edit, ARGON_M_PRESETS));
    param_row->addWidget(new QLabel(QStringLiteral("p (parallelism):")));
    param_row->addLayout(_wrap_with_steppers(a_p_edit, ARGON_P_PRESETS));
    frame_layout->addLayout(param_row);

    auto* chunk_row = new QHBoxLayout();
    chunk_row->addWidget(new QLabel(QStringLiteral("Chunk size (MiB):")));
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
    container_layout->addWidget(op_label);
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

}  // namespace quillvane
