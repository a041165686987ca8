// The window frame on the offscreen platform: controls in their order and initial state, style, steppers,
// the hide-metadata switch and dragging by the title bar.
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSpacerItem>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "tests/ui/window_widgets.h"
#include "ui/argon_steppers.h"
#include "ui/style.h"
#include "ui/window.h"

using quillvane::Window;

namespace {

// Turns a widget into a short text by trying one Qt class after another; flatten() joins these
// texts into the list that is compared with the expected one. A widget of no listed class, such as
// a plain container, ends as "frame", so a new kind of control needs its own branch here or it is
// taken for a group.
QString describe(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        return QStringLiteral("button:") + b->text();
    }
    if (auto* t = qobject_cast<QToolButton*>(w)) {
        return QStringLiteral("tool:") + t->text();
    }
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        return QStringLiteral("check:") + c->text();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Text and placeholder are both kept, split by a bar: "edit:5|" is a field holding 5
        // without a placeholder, "edit:|Choose a folder..." an empty one with a hint.
        return QStringLiteral("edit:") + e->text() + QLatin1Char('|') + e->placeholderText();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return QStringLiteral("label:") + l->text();
    }
    // Bars carry no detail, so all of them read alike in the list; which bar stands where is
    // settled by the pointer comparison in widgets_in_order_with_texts().
    if (qobject_cast<QProgressBar*>(w)) {
        return QStringLiteral("bar");
    }
    if (qobject_cast<QScrollArea*>(w)) {
        return QStringLiteral("scroll");
    }
    if (qobject_cast<QSizeGrip*>(w)) {
        return QStringLiteral("grip");
    }
    return QStringLiteral("frame");
}

// Every item of a layout in order, nested rows in parentheses and framed groups in braces; a non-zero
// stretch factor is written after a star.
void flatten(QLayout* layout, QStringList& out, QList<QWidget*>& widgets) {
    // Stretch factors are read through QBoxLayout; for another kind of layout the cast gives null
    // and every item counts as having none.
    auto* box = qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        const int stretch = box != nullptr ? box->stretch(i) : 0;
        const QString suffix = stretch != 0 ? QStringLiteral("*%1").arg(stretch) : QString();
        if (QWidget* w = item->widget()) {
            out << describe(w) + suffix;
            // A widget is appended before its children, so `widgets` follows the same top-down
            // order as the texts in `out`.
            widgets << w;
            // The fallback text of describe() is the signal to go inside. A frame without a layout
            // is listed alone, with no braces after it.
            if (describe(w) == QStringLiteral("frame") && w->layout() != nullptr) {
                out << QStringLiteral("{");
                flatten(w->layout(), out, widgets);
                out << QStringLiteral("}");
            }
            if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
                out << QStringLiteral("[");
                // The scroll area's inner widget and its layout are used unchecked, so both must
                // be set before a window is flattened.
                flatten(scroll->widget()->layout(), out, widgets);
                out << QStringLiteral("]");
            }
        } else if (QLayout* sub = item->layout()) {
            // The suffix is not written for a nested row, so a stretch factor given to the row
            // itself does not show up in the list.
            out << QStringLiteral("(");
            flatten(sub, out, widgets);
            out << QStringLiteral(")");
        } else if (item->spacerItem() != nullptr) {
            // Any spacer is written as "stretch", one of fixed size too; only the factor after the
            // star tells them apart.
            out << QStringLiteral("stretch") + suffix;
        }
    }
}

// Delivers one mouse event straight to `receiver`, with the position worked out for the widget,
// its window and the screen. `button` is the one that changed, `buttons` those held afterwards: a
// move passes NoButton and the held ones, a final release passes the button and NoButton.
void send_mouse(QWidget* receiver, QEvent::Type type, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    const QPointF local = receiver->mapFromGlobal(QPointF(global));
    const QPointF scene = receiver->window()->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, scene, QPointF(global), button, buttons, Qt::NoModifier);
    // sendEvent() delivers at once, and a mouse event the receiver ignores goes on to its parents.
    // The event loop then runs once so that follow-up events are handled before the caller checks
    // anything.
    QApplication::sendEvent(receiver, &event);
    QApplication::processEvents();
}

// A widget as the screen shows it, over its parents' backgrounds.
QImage rendered(QWidget* w) {
    // The grab is made from the top window, cut to the widget's rectangle in window coordinates; a
    // grab of the widget alone would lack what its parents paint beneath it.
    QWidget* top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage();
}

// `p` is in the widget's own coordinates and is used directly as an image pixel, which matches as
// long as the device pixel ratio is 1.
QColor pixel_at(QWidget* w, QPoint p) {
    return rendered(w).pixelColor(p);
}

}  // namespace

// Each test slot, and each data row of one, gets a newly built window from init(), so no test sees
// texts or switches changed by another. Tests that need real geometry, pixels or window positions
// call show_at() first; the others look at the window while it is still hidden.
class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Belongs to the current `w` only: once cleanup() has destroyed the window, these widgets are
    // gone until init() looks them up again.
    std::unique_ptr<quillvane::test::WindowWidgets> ui;  // w's widgets, by their object names

    // As start-up does on a screen high enough for the whole layout.
    void show_at(QPoint pos) {
        // Position and size are set before show(), so the first exposed frame already has them.
        // The QVERIFY at the end returns from this helper only; on a timeout the test is marked
        // failed but the calling slot carries on.
        w->move(pos);
        w->resize(900, 680);
        w->fit_height_to(2000);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

  private slots:
    // Runs once before the first test. Some tests close or destroy the only window, which by
    // default would make Qt ask the application to quit in the middle of the run.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() {
        // The window has to exist first, because the lookup of the widgets walks through it.
        w = std::make_unique<Window>();
        ui = std::make_unique<quillvane::test::WindowWidgets>(*w);
    }
    void cleanup() { w.reset(); }

    // Checks the layout twice: as texts, which catches wrong wording, nesting or stretch, and as
    // pointers, which catches a named member that refers to the wrong one of several similar
    // widgets.
    void widgets_in_order_with_texts() {
        QCOMPARE(w->layout()->count(), 1);
        QCOMPARE(w->layout()->itemAt(0)->widget(), ui->container);
        QCOMPARE(w->layout()->contentsMargins(), QMargins(0, 0, 0, 0));

        QStringList items;
        QList<QWidget*> widgets;
        flatten(ui->container_layout, items, widgets);
        // Reads like the window from top to bottom. For instance "(", "edit:|Choose a
        // folder...*1", "button:Browse", ")" is one row whose empty edit field takes the spare
        // width, since only it has a stretch factor.
        const QStringList expected = {
            "frame",
            "{",
            "label:Quillvane",
            "stretch*1",
            "button:\u2013",
            "button:\u00d7",
            "}",
            "(",
            "edit:|Choose a folder...*1",
            "button:Browse",
            ")",
            "(",
            "edit:|Enter password (optional \u2014 if not using a key file)",
            "button:Show",
            ")",
            "bar",
            "(",
            "label:Entropy: 0 bits (weak)",
            "label:*1",
            ")",
            "(",
            "edit:|Path to key file (.key) \u2014 optional*1",
            "button:Load Key",
            "button:Generate Key",
            "button:Remove Key",
            ")",
            "scroll",
            "[",
            "check:Use extension filters (recursively)",
            "edit:|E.g.: .*txt .*jpg .*pdf (spaces or commas)",
            "check:Hide metadata (name/extension)",
            "check:Enable file logging (INFO/WARNING/ERROR)",
            "check:Create backups in the 'backup' subfolder (encryption: plaintext copy; decryption: *.enc "
            "copy)",
            "check:Verify each container from disk before removing its original",
            "frame",
            "{",
            "label:Argon2id Parameters",
            "(",
            "label:t (iterations):",
            "(",
            "edit:5|",
            "(",
            "tool:\u25b2",
            "tool:\u25bc",
            ")",
            ")",
            "label:m (KiB):",
            "(",
            "edit:262144|",
            "(",
            "tool:\u25b2",
            "tool:\u25bc",
            ")",
            ")",
            "label:p (parallelism):",
            "(",
            "edit:6|",
            "(",
            "tool:\u25b2",
            "tool:\u25bc",
            ")",
            ")",
            ")",
            "(",
            "label:Chunk size (MiB):",
            "button:1",
            "button:2",
            "button:4",
            "button:8",
            "button:16",
            "button:32",
            "button:64",
            "button:128",
            "button:256",
            ")",
            "(",
            "check:Derive the key once for this job (faster for many files)*1",
            "button:Restore defaults",
            ")",
            "}",
            "]",
            "(",
            "label:Ready. Select a folder and choose a mode (Encrypt/Decrypt).*1",
            "button:Details\u2026",
            ")",
            "bar",
            "label:File progress: \u2014",
            "bar",
            "(",
            "button:Encrypt",
            "button:Decrypt",
            "stretch*1",
            "button:Cancel",
            "grip",
            ")",
        };
        QCOMPARE(items, expected);

        // The named members are those widgets, in that order.
        QList<QWidget*> named = {ui->titlebar,    ui->title_label,         ui->btn_min,
                                 ui->btn_close,   ui->folder_edit,         ui->btn_browse,
                                 ui->pw_edit,     ui->btn_toggle_pw,       ui->str_bar,
                                 ui->bits_label,  ui->key_path_edit,       ui->btn_load_key,
                                 ui->btn_gen_key, ui->btn_clear_key,       ui->cb_use_filter,
                                 ui->filter_edit, ui->cb_hide_meta,        ui->cb_minlog,
                                 ui->cb_backup,   ui->cb_verify,           ui->param_frame,
                                 ui->a_t_edit,    ui->_stepper_buttons[0], ui->_stepper_buttons[1],
                                 ui->a_m_edit,    ui->_stepper_buttons[2], ui->_stepper_buttons[3],
                                 ui->a_p_edit,    ui->_stepper_buttons[4], ui->_stepper_buttons[5]};
        // The size buttons come after the steppers and before the derive-once switch, as in the
        // layout; the list must be put together in that order because it is compared item by item.
        for (QPushButton* b : ui->chunk_buttons) {
            named << b;
        }
        named << ui->cb_derive_once << ui->btn_defaults << ui->op_label << ui->total_bar << ui->byte_label
              << ui->byte_bar << ui->btn_encrypt << ui->btn_decrypt << ui->btn_cancel;
        // Keeps the named widgets in layout order and drops the rest, such as captions and the
        // size grip. A named widget that is missing from the layout, or stands in another place,
        // makes the two lists differ.
        QList<QWidget*> in_layout;
        for (QWidget* x : widgets) {
            if (named.contains(x)) {
                in_layout << x;
            }
        }
        QCOMPARE(in_layout, named);
    }

    void frame_and_margins() {
        QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w->windowFlags().testFlag(Qt::Window));
        QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(w->windowOpacity(), 1.0);
        QCOMPARE(ui->container->objectName(), QStringLiteral("container"));
        QCOMPARE(ui->container->parentWidget(), w.get());
        QCOMPARE(ui->container_layout->contentsMargins(), QMargins(14, 14, 14, 14));
        QCOMPARE(ui->container_layout->spacing(), 10);
        QCOMPARE(ui->titlebar->layout()->contentsMargins(), QMargins(12, 8, 12, 8));
        QCOMPARE(ui->param_frame->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
        // Equal minimum and maximum sizes mean that the layout can neither stretch nor squeeze the
        // button.
        QCOMPARE(ui->btn_min->minimumSize(), QSize(32, 28));
        QCOMPARE(ui->btn_min->maximumSize(), QSize(32, 28));
        QCOMPARE(ui->btn_close->minimumSize(), QSize(32, 28));
        QCOMPARE(ui->btn_close->maximumSize(), QSize(32, 28));
        QCOMPARE(ui->btn_toggle_pw->minimumWidth(), 80);
        QCOMPARE(ui->btn_toggle_pw->maximumWidth(), 80);

        // Only the container is styled; the window and its dialogs keep the platform's look.
        QCOMPARE(ui->container->styleSheet(), quillvane::window_style_sheet());
        QVERIFY(w->styleSheet().isEmpty());
    }

    // 900 x 680 is asked for; Qt keeps the window at least as high as the layout needs, so no control is
    // ever cut off at the bottom.
    void requested_size_keeps_every_control_inside() {
        show_at(QPoint(50, 50));
        QCOMPARE(w->width(), 900);
        // The height is checked as a lower bound, since it depends on the fonts and style in use;
        // only the width is expected exactly as requested.
        QVERIFY(w->height() >= 680);
        QVERIFY(w->height() >= w->minimumSizeHint().height());
        for (QWidget* c : {static_cast<QWidget*>(ui->btn_encrypt), static_cast<QWidget*>(ui->btn_cancel),
                           static_cast<QWidget*>(ui->byte_bar), static_cast<QWidget*>(ui->btn_close)}) {
            // The control's rectangle is moved into window coordinates; contains() then demands
            // that it lies inside completely, so a partly cut control fails too.
            const QRect in_window(c->mapTo(w.get(), QPoint(0, 0)), c->size());
            QVERIFY(w->rect().contains(in_window));
        }
    }

    // Looks at the window straight after construction, before anything is shown, so these are the
    // defaults set by building it and not results of layout or events.
    void initial_state() {
        QVERIFY(!w->isVisible());  // built, not shown

        // State fields.
        QVERIFY(!w->_drag_pos);
        QVERIFY(!w->loaded_key);
        QVERIFY(!w->loaded_key_path);
        QVERIFY(w->_thread.isNull());
        QVERIFY(w->_worker.isNull());
        QVERIFY(!w->_last_name);
        QVERIFY(w->_small_file_mode == quillvane::SmallFileMode::Undecided);
        QCOMPARE(w->chunk_values, (std::vector<std::uint32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256}));

        // Fields and switches.
        QCOMPARE(ui->pw_edit->echoMode(), QLineEdit::Password);
        QVERIFY(ui->btn_toggle_pw->isCheckable());
        QVERIFY(!ui->btn_toggle_pw->isChecked());
        for (QCheckBox* cb : {ui->cb_use_filter, ui->cb_hide_meta, ui->cb_minlog, ui->cb_backup,
                              ui->cb_verify, ui->cb_derive_once}) {
            QVERIFY(!cb->isChecked());
            QVERIFY(!cb->isTristate());
        }
        // The read-back check says what it costs.
        QVERIFY(ui->cb_verify->toolTip().contains(QStringLiteral("one more full read")));

        // Bars: the strength bar is empty with no text, the other two read 0%.
        QCOMPARE(ui->str_bar->minimum(), 0);
        QCOMPARE(ui->str_bar->maximum(), 100);
        // A progress bar whose value lies below its minimum has no percentage to show, so its text
        // is empty; a value of 0 would read "0%" like the other two bars.
        QVERIFY(ui->str_bar->value() < 0);
        QVERIFY(ui->str_bar->text().isEmpty());
        for (QProgressBar* bar : {ui->total_bar, ui->byte_bar}) {
            QCOMPARE(bar->minimum(), 0);
            QCOMPARE(bar->maximum(), 100);
            QCOMPARE(bar->value(), 0);
            QCOMPARE(bar->text(), QStringLiteral("0%"));
            // isHidden() is asked because isVisible() is false for every child while the window
            // itself has not been shown.
            QVERIFY(!bar->isHidden());
        }

        // Chunk buttons: one exclusive group, ids in order, "8" checked.
        QVERIFY(ui->chunk_group->exclusive());
        QCOMPARE(ui->chunk_buttons.size(), std::size_t{9});
        for (std::size_t i = 0; i < ui->chunk_buttons.size(); ++i) {
            QPushButton* b = ui->chunk_buttons[i];
            QVERIFY(b->isCheckable());
            // The id of a button equals its index, which is also the index into chunk_values: id 3
            // stands for the value 8, the one expected to be checked.
            QCOMPARE(ui->chunk_group->id(b), static_cast<int>(i));
            QCOMPARE(b->isChecked(), w->chunk_values[i] == 8);
        }

        // Parameter fields: marked for the squared corners; right text margin only.
        for (QLineEdit* e : {ui->a_t_edit, ui->a_m_edit, ui->a_p_edit}) {
            QCOMPARE(e->property("argon-stepped").toBool(), true);
            const QMargins m = e->textMargins();
            QCOMPARE(m.left(), 0);
            QCOMPARE(m.top(), 0);
            QCOMPARE(m.bottom(), 0);
            // The right margin is 15% of the width hint of a fresh line edit, cut to a whole
            // number by the cast; a hint of 150 gives 22, not 23.
            QCOMPARE(m.right(), static_cast<int>(QLineEdit(e->text()).sizeHint().width() * 0.15));
        }

        // Steppers: up before down, for t, m and p; no tooltips.
        QCOMPARE(ui->_stepper_buttons.size(), std::size_t{6});
        for (std::size_t i = 0; i < 6; ++i) {
            QToolButton* b = ui->_stepper_buttons[i];
            // Buttons are stored in pairs, one pair for each field: indexes 0 and 1 belong to t, 2
            // and 3 to m, 4 and 5 to p, with the even one stepping up.
            const bool up = i % 2 == 0;
            QCOMPARE(b->objectName(), up ? QStringLiteral("argonStepUp") : QStringLiteral("argonStepDown"));
            QCOMPARE(b->text(), up ? QStringLiteral("\u25b2") : QStringLiteral("\u25bc"));
            QVERIFY(b->toolTip().isEmpty());
        }

        // Every control is enabled except Cancel.
        for (QWidget* c : ui->container->findChildren<QWidget*>()) {
            QCOMPARE(c->isEnabled(), c != ui->btn_cancel);
        }
        QVERIFY(!ui->btn_cancel->isEnabled());
    }

    void status_line_shows_last_text() {
        w->info(QStringLiteral("first"));
        w->info(QStringLiteral("Processing: a.txt"));
        QCOMPARE(ui->op_label->text(), QStringLiteral("Processing: a.txt"));
    }

    // Each row gives a field, its text, a direction and the text expected after one click. The
    // rows expect a step to the nearest preset beyond the current value in that direction, and the
    // outermost preset when there is none.
    void step_preset_data() {
        QTest::addColumn<int>("field");  // 0 t, 1 m, 2 p
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("expected");
        QTest::newRow("t 5 up") << 0 << "5" << 1 << "6";
        QTest::newRow("t 5 down") << 0 << "5" << -1 << "4";
        QTest::newRow("t 10 up stays") << 0 << "10" << 1 << "10";
        QTest::newRow("t 1 down stays") << 0 << "1" << -1 << "1";
        // A value outside the presets is pulled back to the nearest end whichever way it is
        // stepped: 50 becomes 10 for up and down alike.
        QTest::newRow("t 50 up") << 0 << "50" << 1 << "10";
        QTest::newRow("t 50 down") << 0 << "50" << -1 << "10";
        // White space around the number and a leading plus sign are accepted; the result is
        // written back without them.
        QTest::newRow("t spaced 7 up") << 0 << " 7 " << 1 << "8";
        QTest::newRow("t spaced 7 down") << 0 << "\t7 " << -1 << "6";
        QTest::newRow("t plus sign") << 0 << "+3" << -1 << "2";
        QTest::newRow("t negative up") << 0 << "-4" << 1 << "1";
        QTest::newRow("t zero down") << 0 << "0" << -1 << "1";
        // Numbers too long for any integer type still count as numbers: their sign decides the
        // end, 10 for the positive one and 1 for the negative one.
        QTest::newRow("t huge up") << 0 << "123456789012345678901234567890" << 1 << "10";
        QTest::newRow("t huge negative down") << 0 << "-123456789012345678901234567890" << -1 << "1";
        // Text that is not a whole number leads to the lowest preset in both directions. The rows
        // below put the empty field, a lone sign, "4.0", "1_0" and a digit of another script in
        // the same group.
        QTest::newRow("t not a number up") << 0 << "abc" << 1 << "1";
        QTest::newRow("t not a number down") << 0 << "abc" << -1 << "1";
        QTest::newRow("t empty") << 0 << "" << 1 << "1";
        QTest::newRow("t sign only") << 0 << "-" << 1 << "1";
        QTest::newRow("t decimal point") << 0 << "4.0" << 1 << "1";
        QTest::newRow("t underscore") << 0 << "1_0" << -1 << "1";
        QTest::newRow("t other-script digit") << 0 << "\u0663" << 1 << "1";
        // 100000 lies between the presets 65536 and 131072, so one step reaches the neighbour on
        // the chosen side instead of adding a fixed amount.
        QTest::newRow("m 100000 up") << 1 << "100000" << 1 << "131072";
        QTest::newRow("m 100000 down") << 1 << "100000" << -1 << "65536";
        QTest::newRow("m 1000 down") << 1 << "1000" << -1 << "32768";
        QTest::newRow("m 1000 up") << 1 << "1000" << 1 << "32768";
        QTest::newRow("m top up stays") << 1 << "1048576" << 1 << "1048576";
        QTest::newRow("m above top down") << 1 << "2000000" << -1 << "1048576";
        QTest::newRow("m not a number down") << 1 << "x" << -1 << "32768";
        QTest::newRow("p 5 up") << 2 << "5" << 1 << "6";
        QTest::newRow("p 5 down") << 2 << "5" << -1 << "4";
        // 12 is not a preset here: the next one above it is 16, which the following row shows to
        // be the top.
        QTest::newRow("p 12 up") << 2 << "12" << 1 << "16";
        QTest::newRow("p 16 up stays") << 2 << "16" << 1 << "16";
        QTest::newRow("p not a number up") << 2 << "six" << 1 << "1";
    }

    // Through the real buttons, so the wiring of each column to its field and presets is checked too.
    void step_preset() {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(int, direction);
        QFETCH(QString, expected);
        QLineEdit* edits[] = {ui->a_t_edit, ui->a_m_edit, ui->a_p_edit};
        edits[field]->setText(text);
        // Two buttons for each field, up first: stepping m (field 1) down gives 2 * 1 + 1 = 3, the
        // fourth button.
        const auto index = static_cast<std::size_t>(2 * field + (direction > 0 ? 0 : 1));
        ui->_stepper_buttons[index]->click();
        QCOMPARE(edits[field]->text(), expected);
        for (int other = 0; other < 3; ++other) {
            if (other != field) {
                // The fields not stepped must still hold their starting values 5, 262144 and 6; a
                // button wired to the wrong field would show here.
                QCOMPARE(edits[other]->text(), QString::number(other == 0 ? 5 : other == 1 ? 262144 : 6));
            }
        }
    }

    void stepper_heights_follow_field_data() {
        QTest::addColumn<int>("field_height");
        QTest::addColumn<int>("up");
        QTest::addColumn<int>("down");
        // Up and down together are expected to be two pixels less than the field, with an odd
        // pixel going to the lower button: 37 leaves 35, split into 17 and 18, and 28 leaves 26,
        // or 13 each. For 24 the split would be 11 each, but 12 is expected for both.
        QTest::newRow("37") << 37 << 17 << 18;
        QTest::newRow("28") << 28 << 13 << 13;
        QTest::newRow("24") << 24 << 12 << 12;  // together higher than the field
    }

    void stepper_heights_follow_field() {
        QFETCH(int, field_height);
        QFETCH(int, up);
        QFETCH(int, down);
        show_at(QPoint(50, 50));
        QLineEdit* edits[] = {ui->a_t_edit, ui->a_m_edit, ui->a_p_edit};
        for (int i = 0; i < 3; ++i) {
            edits[i]->setFixedHeight(field_height);
            // The new height reaches the field only when the layout is worked out again in the
            // event loop, hence the waiting comparison; the button heights are read after that.
            QTRY_COMPARE(edits[i]->height(), field_height);
            QToolButton* b_up = ui->_stepper_buttons[static_cast<std::size_t>(2 * i)];
            QToolButton* b_down = ui->_stepper_buttons[static_cast<std::size_t>(2 * i + 1)];
            QCOMPARE(b_up->minimumHeight(), up);
            QCOMPARE(b_up->maximumHeight(), up);
            QCOMPARE(b_down->minimumHeight(), down);
            QCOMPARE(b_down->maximumHeight(), down);
        }
    }

    // Once the event loop has run, the columns match the height the layout gave the fields.
    void stepper_heights_after_start() {
        show_at(QPoint(50, 50));
        QApplication::processEvents();
        QLineEdit* edits[] = {ui->a_t_edit, ui->a_m_edit, ui->a_p_edit};
        for (int i = 0; i < 3; ++i) {
            // The expected heights come from the field's actual height through _stepper_heights(),
            // so the test holds for any font or style. It proves that the columns follow the
            // layout; the split itself is pinned by the fixed numbers of the test above.
            const auto [up, down] = quillvane::_stepper_heights(edits[i]->height());
            QCOMPARE(ui->_stepper_buttons[static_cast<std::size_t>(2 * i)]->maximumHeight(), up);
            QCOMPARE(ui->_stepper_buttons[static_cast<std::size_t>(2 * i + 1)]->maximumHeight(), down);
        }
    }

    void hide_metadata_disables_filter_and_keeps_its_state() {
        ui->cb_use_filter->setChecked(true);
        ui->filter_edit->setText(QStringLiteral(".txt, .pdf"));

        // click() acts as a user would and sends the same signals, so the connection to the filter
        // controls is tested as well.
        ui->cb_hide_meta->click();
        QVERIFY(ui->cb_hide_meta->isChecked());
        QVERIFY(!ui->cb_use_filter->isEnabled());
        QVERIFY(!ui->filter_edit->isEnabled());
        // Disabled must not mean cleared: the tick and the filter text stay, so that the second
        // click below brings the filter back as it was.
        QVERIFY(ui->cb_use_filter->isChecked());
        QCOMPARE(ui->filter_edit->text(), QStringLiteral(".txt, .pdf"));

        ui->cb_hide_meta->click();
        QVERIFY(ui->cb_use_filter->isEnabled());
        QVERIFY(ui->filter_edit->isEnabled());
        QVERIFY(ui->cb_use_filter->isChecked());
        QCOMPARE(ui->filter_edit->text(), QStringLiteral(".txt, .pdf"));
    }

    // Buttons are stored as int for the data table and cast back in drag(). Only the left button
    // on the title text or the free title bar is expected to start a drag.
    void drag_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("drags");
        QTest::newRow("left on title text") << "title_label" << int(Qt::LeftButton) << true;
        QTest::newRow("left on free title bar") << "titlebar" << int(Qt::LeftButton) << true;
        QTest::newRow("right on title text") << "title_label" << int(Qt::RightButton) << false;
        QTest::newRow("middle on title bar") << "titlebar" << int(Qt::MiddleButton) << false;
        // A push button handles the press itself, so it does not travel up to the window, although
        // the button sits inside the title bar.
        QTest::newRow("left on minimise") << "btn_min" << int(Qt::LeftButton) << false;
        QTest::newRow("left on close") << "btn_close" << int(Qt::LeftButton) << false;
        // A label leaves the press to its parents, so it can reach the window; here the place
        // below the title bar has to rule out the drag.
        QTest::newRow("left on label below") << "bits_label" << int(Qt::LeftButton) << false;
        QTest::newRow("left on parameter frame") << "param_frame" << int(Qt::LeftButton) << false;
    }

    // Presses go to the widget under the cursor, as the platform would send them; those that the widget
    // leaves alone travel up to the window.
    void drag() {
        QFETCH(QString, target);
        QFETCH(int, button);
        QFETCH(bool, drags);
        show_at(QPoint(100, 100));
        QWidget* t = target == "title_label"  ? static_cast<QWidget*>(ui->title_label)
                     : target == "titlebar"   ? static_cast<QWidget*>(ui->titlebar)
                     : target == "btn_min"    ? static_cast<QWidget*>(ui->btn_min)
                     : target == "btn_close"  ? static_cast<QWidget*>(ui->btn_close)
                     : target == "bits_label" ? static_cast<QWidget*>(ui->bits_label)
                                              : static_cast<QWidget*>(ui->param_frame);
        // The title bar's free part lies between the title and the buttons; the frame's at its left margin.
        const QPoint local = target == "titlebar"      ? QPoint(t->width() / 2, t->height() / 2)
                             : target == "param_frame" ? QPoint(4, t->height() / 2)
                                                       : QPoint(t->width() / 2, t->height() / 2);
        const QPoint press_global = t->mapToGlobal(local);
        // childAt() finds the innermost widget at that point. The comparison makes sure that the
        // press really hits the intended target and not a child or neighbour covering it.
        QWidget* receiver = w->childAt(w->mapFromGlobal(press_global));
        QCOMPARE(receiver, t);

        const QPoint start = w->pos();
        const auto b = static_cast<Qt::MouseButton>(button);
        send_mouse(receiver, QEvent::MouseButtonPress, press_global, b, b);
        QCOMPARE(w->_drag_pos.has_value(), drags);
        send_mouse(receiver, QEvent::MouseMove, press_global + QPoint(30, 40), Qt::NoButton, b);
        const QPoint expected = drags ? start + QPoint(30, 40) : start;
        // Moving a window may take effect only after some events, so the position is polled. In
        // the rows without a drag the comparison succeeds at once; the second one after
        // processEvents() is what would notice a late move.
        QTRY_COMPARE(w->pos(), expected);
        QApplication::processEvents();
        QCOMPARE(w->pos(), expected);
    }

    void drag_ends_on_left_release_only() {
        show_at(QPoint(100, 100));
        QWidget* label = ui->title_label;
        QPoint cursor = label->mapToGlobal(QPoint(5, 5));
        send_mouse(label, QEvent::MouseButtonPress, cursor, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(w->_drag_pos);
        // The stored value is the distance from the window's corner to the cursor at the press; it
        // must stay the same for the whole drag.
        const QPoint offset = *w->_drag_pos;

        cursor += QPoint(10, 20);
        send_mouse(label, QEvent::MouseMove, cursor, Qt::NoButton, Qt::LeftButton);
        // The cursor went by (10, 20), so the window goes from (100, 100) to (110, 120).
        QTRY_COMPARE(w->pos(), QPoint(110, 120));
        QCOMPARE(cursor - w->pos(), offset);  // the window follows at the same offset

        // Releasing the right button while dragging changes nothing.
        send_mouse(label, QEvent::MouseButtonRelease, cursor, Qt::RightButton, Qt::LeftButton);
        QVERIFY(w->_drag_pos);
        cursor += QPoint(-30, 5);
        send_mouse(label, QEvent::MouseMove, cursor, Qt::NoButton, Qt::LeftButton);
        // (110, 120) plus (-30, 5) is (80, 125): the drag is still alive after the release of the
        // other button.
        QTRY_COMPARE(w->pos(), QPoint(80, 125));

        // A move without the left button held does not drag.
        send_mouse(label, QEvent::MouseMove, cursor + QPoint(7, 7), Qt::NoButton, Qt::RightButton);
        // Waiting for an unchanged position would succeed immediately, so pending events are
        // handled first and the position is compared once.
        QApplication::processEvents();
        QCOMPARE(w->pos(), QPoint(80, 125));

        send_mouse(label, QEvent::MouseButtonRelease, cursor, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!w->_drag_pos);
        // The left button is reported as held here on purpose: the window must stay because the
        // release cleared _drag_pos, not because of the button state.
        send_mouse(label, QEvent::MouseMove, cursor + QPoint(50, 50), Qt::NoButton, Qt::LeftButton);
        QApplication::processEvents();
        QCOMPARE(w->pos(), QPoint(80, 125));
    }

    void title_buttons_minimise_and_close() {
        show_at(QPoint(100, 100));
        ui->btn_min->click();
        QTRY_VERIFY(w->isMinimized());
        // The window is brought back and must be exposed again before the close button is tried,
        // so that the final check sees it go from visible to hidden.
        w->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        ui->btn_close->click();
        QTRY_VERIFY(!w->isVisible());
    }

    void check_box_images_are_bundled() {
        for (const char* path : {":/icons/check_12px_light.svg", ":/icons/minus_12px_light.svg"}) {
            // The image is null if the resource is not linked in or if Qt has no plugin to read
            // SVG, so both are covered; the path is printed to tell which icon failed.
            const QImage image(QString::fromLatin1(path));
            QVERIFY2(!image.isNull(), path);
            QCOMPARE(image.size(), QSize(12, 12));
        }
    }

    // A checked box shows a light tick on its blue indicator; an unchecked one shows no light pixel.
    void checked_indicator_shows_tick() {
        show_at(QPoint(50, 50));
        // Counts pixels with all three channels above 215 in the leftmost 16 columns only, which
        // keeps the light caption text further right out of the count.
        auto light_pixels = [this] {
            const QImage img = rendered(ui->cb_minlog);
            int n = 0;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < 16 && x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    n += c.red() > 215 && c.green() > 215 && c.blue() > 215 ? 1 : 0;
                }
            }
            return n;
        };
        // Counted before the box is checked: without a zero here, the later count would not prove
        // that the light pixels come from the tick.
        QCOMPARE(light_pixels(), 0);
        ui->cb_minlog->setChecked(true);
        QApplication::processEvents();
        // A lower bound is used, as the number of light pixels depends on how the edges of the
        // tick are smoothed.
        QVERIFY(light_pixels() > 4);
    }

    void chunk_button_colours_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("background");
        QTest::newRow("unchecked") << false << true << QColor(0x2b, 0x2b, 0x2b);
        QTest::newRow("checked") << true << true << QColor(0x3a, 0x3a, 0x3a);
        QTest::newRow("unchecked disabled") << false << false << QColor(0x24, 0x24, 0x24);
        // The checked colour is expected to stay 0x3a when disabled, while an unchecked button
        // darkens from 0x2b to 0x24, so the chosen size can still be read.
        QTest::newRow("checked disabled stays distinguishable") << true << false << QColor(0x3a, 0x3a, 0x3a);
    }

    void chunk_button_colours() {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QColor, background);
        show_at(QPoint(50, 50));
        // Index 3 is the button "8", checked from the start, and index 0 is "1", unchecked;
        // neither has to be clicked to reach the wanted state.
        QPushButton* b = ui->chunk_buttons[checked ? 3 : 0];
        QCOMPARE(b->isChecked(), checked);
        b->setEnabled(enabled);
        QApplication::processEvents();
        // The sample is taken five pixels from the left edge at half height, away from the centred
        // caption, so that it hits plain background.
        QCOMPARE(pixel_at(b, QPoint(5, b->height() / 2)), background);
    }

    void dark_body_and_placeholder_colour() {
        show_at(QPoint(50, 50));
        // y = 6 lies in the container's top margin of 14, above the title bar, so the pixel shows
        // the container's own colour.
        QCOMPARE(pixel_at(ui->container, QPoint(ui->container->width() / 2, 6)), QColor(0x1f, 0x1f, 0x1f));
        QCOMPARE(ui->folder_edit->palette().color(QPalette::PlaceholderText), quillvane::PLACEHOLDER_COLOUR);
    }
};

// Creates the QApplication that widgets need, then runs the slots. The moc file has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
