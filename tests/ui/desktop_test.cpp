// The window at home on the desktop, on the offscreen platform over real temporary folders: the FOLDER
// argument, folders, files and text dropped on it (also while a job runs), what a screen reader finds
// in it and its dialog, the focus ring's contrast, and the strength meter's warnings and colours.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <memory>

#include "app/folder_arguments.h"
#include "tests/ui/window_files.h"
#include "tests/ui/window_widgets.h"
#include "ui/password_confirm.h"
#include "ui/strength.h"
#include "ui/style.h"
#include "ui/window.h"

using quillvane::PathOrigin;
using quillvane::StrengthLevel;
using quillvane::Window;
using quillvane::test::WindowWidgets;
using quillvane::test::write_file;

Q_DECLARE_METATYPE(StrengthLevel)

namespace {

constexpr int JOB_TIMEOUT_MS = 300000;
const QString REFUSED = QStringLiteral("Only a folder or a file of this computer can be dropped here.");
const QString DURING_JOB = QStringLiteral("A job is running: the folder can be changed when it has ended.");

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Controls a user reaches by keyboard or pointer, and the bars that report progress.
bool is_interactive(const QWidget* w) {
    return w->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton*>(w) != nullptr ||
           qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QProgressBar*>(w) != nullptr ||
           qobject_cast<const QAbstractSlider*>(w) != nullptr || qobject_cast<const QSizeGrip*>(w) != nullptr;
}

// Every interactive widget below `top` whose accessible name says nothing in words (empty, or symbols
// and digits only, such as "–", "▲" or "8").
QStringList nameless(QWidget* top) {
    static const QRegularExpression word(QStringLiteral("\\p{L}"));
    QStringList out;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!is_interactive(w)) {
            continue;
        }
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const QString name = a != nullptr ? a->text(QAccessible::Name) : QString();
        if (!word.match(name).hasMatch()) {
            out << QStringLiteral("%1 \"%2\" (%3)")
                       .arg(w->objectName(), name, QString::fromLatin1(w->metaObject()->className()));
        }
    }
    return out;
}

// What a file manager puts on the clipboard of a drag: file: URLs, and the same as text.
std::unique_ptr<QMimeData> uri_list(const QStringList& paths) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths) {
        urls << (p.startsWith(QStringLiteral("https:")) ? QUrl(p) : QUrl::fromLocalFile(p));
    }
    mime->setUrls(urls);
    mime->setText(paths.join(QLatin1Char('\n')));
    return mime;
}

// A drag that enters `target` and is dropped there; true when the drop was accepted.
bool drag_and_drop(QWidget* target, const QMimeData* mime) {
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    std::unique_ptr<WindowWidgets> ui;
    std::unique_ptr<QTemporaryDir> tmp;
    QString folder;  // holds a.txt and sub/
    QString other;   // a second folder

    QString in_tmp(const QString& rel) const { return QDir(tmp->path()).filePath(rel); }

  private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        folder = in_tmp(QStringLiteral("job"));
        other = in_tmp(QStringLiteral("other"));
        QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "a"));
        QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("sub"))));
        QVERIFY(QDir().mkpath(other));
        w = std::make_unique<Window>();
        ui = std::make_unique<WindowWidgets>(*w);
    }

    void cleanup() {
        w.reset();
        tmp.reset();
    }

    void folder_argument_data() {
        QTest::addColumn<QStringList>("args");  // after the program's name; "@" stands for the temp folder
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("status");  // "" when the ready text stays
        QTest::newRow("none") << QStringList{} << ""
                              << "";
        QTest::newRow("a folder") << QStringList{"@/job"} << "@/job"
                                  << "Selected folder: @/job";
        QTest::newRow("a file gives its folder") << QStringList{"@/job/a.txt"} << "@/job"
                                                 << "Selected folder: @/job (the folder of a.txt)";
        QTest::newRow("toolkit-style options are no paths")
            << QStringList{"--not-an-option", "-x", "@/job"} << "@/job"
            << "Selected folder: @/job";
        QTest::newRow("several: the first folder, said so")
            << QStringList{"@/job/a.txt", "@/other", "@/job"} << "@/other"
            << "Selected folder: @/other (the first folder of 3 items)";
        QTest::newRow("nothing there") << QStringList{"@/missing"} << ""
                                       << "Not a folder or a file: @/missing";
    }

    // `quillvane FOLDER`: the field is filled, nothing starts.
    void folder_argument() {
        QFETCH(QStringList, args);
        QFETCH(QString, field);
        QFETCH(QString, status);
        const auto here = [this](QString s) { return s.replace(QLatin1Char('@'), tmp->path()); };
        QStringList argv{QStringLiteral("quillvane")};
        for (const QString& a : args) {
            argv << here(a);
        }
        const QStringList paths = quillvane::_folder_arguments(argv);
        const QString ready = ui->op_label->text();
        if (!paths.isEmpty()) {
            w->choose_folder_from(paths, PathOrigin::ARGUMENTS);
        }
        QCOMPARE(ui->folder_edit->text(), here(field));
        QCOMPARE(ui->op_label->text(), status.isEmpty() ? ready : here(status));
        QVERIFY(!w->job_running());
    }

    void drop_data() {
        QTest::addColumn<QString>("where");     // the widget the drop falls on
        QTest::addColumn<QStringList>("urls");  // "@" the temp folder; empty: a text drop
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("field");  // the folder field after, which held "typed"
        QTest::addColumn<QString>("status");
        QTest::newRow("folder on the window") << "window" << QStringList{"@/job"} << "" << true << "@/job"
                                              << "Selected folder: @/job";
        QTest::newRow("folder on a label") << "bits_label" << QStringList{"@/job"} << "" << true << "@/job"
                                           << "Selected folder: @/job";
        QTest::newRow("folder on the folder field: replaced, not inserted")
            << "folder_edit" << QStringList{"@/job"} << "" << true << "@/job"
            << "Selected folder: @/job";
        QTest::newRow("folder on the password field goes to the folder field")
            << "pw_edit" << QStringList{"@/job"} << "" << true << "@/job"
            << "Selected folder: @/job";
        QTest::newRow("file gives its folder")
            << "window" << QStringList{"@/job/a.txt"} << "" << true << "@/job"
            << "Selected folder: @/job (the folder of a.txt)";
        QTest::newRow("several: the first folder")
            << "window" << QStringList{"@/job/a.txt", "@/other", "@/job/sub"} << "" << true << "@/other"
            << "Selected folder: @/other (the first folder of 3 items)";
        QTest::newRow("text on the folder field replaces it")
            << "folder_edit" << QStringList{} << "@/other\nsecond line" << true << "@/other"
            << "";
        QTest::newRow("text on the window is refused")
            << "window" << QStringList{} << "@/other" << false << "typed" << REFUSED;
        QTest::newRow("a web address is refused")
            << "window" << QStringList{"https://example.org/x"} << "" << false << "typed" << REFUSED;
        QTest::newRow("a path that is gone is refused")
            << "window" << QStringList{"@/missing"} << "" << false << "typed" << REFUSED;
    }

    void drop() {
        QFETCH(QString, where);
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, field);
        QFETCH(QString, status);
        const auto here = [this](QString s) { return s.replace(QLatin1Char('@'), tmp->path()); };
        ui->folder_edit->setText(QStringLiteral("typed"));
        ui->folder_edit->setCursorPosition(2);
        ui->pw_edit->setText(QStringLiteral("pw"));
        const QString before = ui->op_label->text();
        QStringList paths;
        for (const QString& u : urls) {
            paths << here(u);
        }
        std::unique_ptr<QMimeData> mime = urls.isEmpty() ? std::make_unique<QMimeData>() : uri_list(paths);
        if (urls.isEmpty()) {
            mime->setText(here(text));
        }
        QWidget* target = where == QStringLiteral("window") ? static_cast<QWidget*>(w.get())
                                                            : w->findChild<QWidget*>(where);
        QVERIFY(target != nullptr);
        QCOMPARE(drag_and_drop(target, mime.get()), accepted);
        QCOMPARE(ui->folder_edit->text(), here(field));
        QCOMPARE(ui->op_label->text(), status.isEmpty() ? before : here(status));
        QCOMPARE(ui->pw_edit->text(), QStringLiteral("pw"));
    }

    // While a job runs the folder is locked: a drop anywhere is refused and says why.
    void drop_during_a_job() {
        w->dialogs.confirm_password = [](QWidget*, int, const quillvane::PasswordMatcher&) { return true; };
        ui->folder_edit->setText(folder);
        // The default Argon2id parameters: the derivation alone keeps the job running for a while.
        ui->pw_edit->setText(QStringLiteral("a password long enough"));
        ui->btn_encrypt->click();
        QVERIFY(w->job_running());
        for (QWidget* target : {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(ui->folder_edit)}) {
            const std::unique_ptr<QMimeData> mime = uri_list({other});
            QVERIFY(!drag_and_drop(target, mime.get()));
            QCOMPARE(ui->folder_edit->text(), folder);
            QCOMPARE(ui->op_label->text(), DURING_JOB);
        }
        w->cancel_work();
        QTRY_VERIFY_WITH_TIMEOUT(w->_thread.isNull(), JOB_TIMEOUT_MS);
        // Afterwards the same drop is taken.
        const std::unique_ptr<QMimeData> mime = uri_list({other});
        QVERIFY(drag_and_drop(w.get(), mime.get()));
        QCOMPARE(ui->folder_edit->text(), other);
    }

    // A screen reader finds a name in words on every control and bar of the window and of its dialog.
    void every_control_has_a_name() {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY2(nameless(w.get()).isEmpty(), qPrintable(nameless(w.get()).join(QStringLiteral("; "))));
        quillvane::PasswordConfirmDialog dialog(w.get(), 3,
                                                [](const quillvane::SecretBytes&) { return true; });
        QVERIFY2(nameless(&dialog).isEmpty(), qPrintable(nameless(&dialog).join(QStringLiteral("; "))));

        // The symbols and numbers of the faces are announced in words.
        const auto name_of = [](QWidget* c) {
            return QAccessible::queryAccessibleInterface(c)->text(QAccessible::Name);
        };
        // Tests find every widget by its object name.
        QStringList unnamed;
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (c->objectName().isEmpty()) {
                unnamed << QString::fromLatin1(c->metaObject()->className());
            }
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));

        QCOMPARE(name_of(ui->btn_min), QStringLiteral("Minimise"));
        QCOMPARE(name_of(ui->btn_close), QStringLiteral("Close"));
        QCOMPARE(name_of(ui->folder_edit), QStringLiteral("Folder to encrypt or decrypt"));
        QCOMPARE(name_of(ui->_stepper_buttons[0]), QStringLiteral("Increase t"));
        QCOMPARE(name_of(ui->_stepper_buttons[5]), QStringLiteral("Decrease p"));
        QCOMPARE(name_of(ui->chunk_buttons[3]), QStringLiteral("Chunk size 8 MiB"));
        QCOMPARE(name_of(ui->total_bar), QStringLiteral("Total progress"));
        QCOMPARE(name_of(ui->a_t_edit), QStringLiteral("t (iterations)"));
        QVERIFY(
            !QAccessible::queryAccessibleInterface(ui->a_m_edit)->text(QAccessible::Description).isEmpty());
    }

    // The focus ring of every control stands out from the dark body by at least 3:1. The colours are
    // read from the style sheet itself, so a fainter ring written there fails here.
    void focus_ring_contrast() {
        const QString sheet = quillvane::window_style_sheet();
        const QRegularExpression body(
            QStringLiteral("QFrame#container \\{[^}]*background: (#[0-9a-fA-F]{6})"));
        const QRegularExpressionMatch b = body.match(sheet);
        QVERIFY(b.hasMatch());
        const QColor body_colour(b.captured(1));
        // Every rule for a focused control, and the border colour it sets.
        const QRegularExpression focus(
            QStringLiteral("([^{}\\n]*:focus[^{}]*)\\{[^}]*border(?:-color)?:[^;}]*?(#[0-9a-fA-F]{6})"));
        int rules = 0;
        for (auto it = focus.globalMatch(sheet); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++rules;
            const double ratio = contrast(QColor(m.captured(2)), body_colour);
            QVERIFY2(ratio >= 3.0,
                     qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                    .arg(m.captured(1).trimmed(), m.captured(2), body_colour.name())
                                    .arg(ratio, 0, 'f', 2)));
        }
        QCOMPARE(rules, 4);  // line edits, buttons and tool buttons, check-box indicators, the results table
    }

    void strength_advice_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<StrengthLevel>("level");
        QTest::newRow("empty") << ""
                               << "" << StrengthLevel::NONE;
        QTest::newRow("common") << "password"
                                << "Common password" << StrengthLevel::WEAK;
        QTest::newRow("common with the usual extras") << "Password1!"
                                                      << "Common password" << StrengthLevel::WEAK;
        QTest::newRow("repeated") << QString(20, QLatin1Char('a')) << "Repeated characters"
                                  << StrengthLevel::WEAK;
        QTest::newRow("repeated pattern") << "ab ab ab ab"
                                          << "Repeated characters" << StrengthLevel::WEAK;
        QTest::newRow("sequence") << "123456789"
                                  << "Easy to guess: about 10^1 guesses" << StrengthLevel::WEAK;
        QTest::newRow("fair") << "Tr0ub4dor&3"
                              << "" << StrengthLevel::FAIR;
        QTest::newRow("long random") << "k7#Qz!9vR2$mXw8@pL4^"
                                     << "" << StrengthLevel::STRONG;
        QTest::newRow("words") << "correct horse battery staple"
                               << "" << StrengthLevel::STRONG;
    }

    // The model's advice, and the window showing it beside the unchanged figure, the bar in its colour.
    void strength_advice() {
        QFETCH(QString, password);
        QFETCH(QString, warning);
        QFETCH(StrengthLevel, level);
        const quillvane::StrengthAdvice advice = quillvane::password_advice(password);
        QCOMPARE(advice.warning, warning);
        QCOMPARE(advice.level, level);

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        ui->pw_edit->setText(QStringLiteral("something else"));
        ui->pw_edit->setText(password);
        const int bits = quillvane::password_entropy_bits(password);
        QCOMPARE(ui->bits_label->text(), QStringLiteral("Entropy: %1 bits").arg(bits));
        QCOMPARE(ui->str_bar->value(), quillvane::strength_to_percent(bits));
        QCOMPARE(ui->strength_warning->text(), warning);
        if (level == StrengthLevel::NONE) {
            return;
        }
        const QColor expected = level == StrengthLevel::WEAK   ? QColor(0xc0, 0x39, 0x2b)
                                : level == StrengthLevel::FAIR ? QColor(0xd4, 0x90, 0x1f)
                                                               : QColor(0x2f, 0x9e, 0x5a);
        // Inside the filled part of the bar, left of the percentage text.
        const QImage bar = ui->str_bar->grab().toImage();
        QCOMPARE(bar.pixelColor(6, bar.height() / 2), expected);
    }

    // A loaded key shows full and green, with no warning left from the password typed before.
    void key_clears_the_warning() {
        const QString key_path = in_tmp(QStringLiteral("k.key"));
        QVERIFY(write_file(key_path, QByteArray(32, 'k')));
        w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui->pw_edit->setText(QStringLiteral("password"));
        QCOMPARE(ui->strength_warning->text(), QStringLiteral("Common password"));
        ui->btn_load_key->click();
        QCOMPARE(ui->strength_warning->text(), QString());
        QCOMPARE(ui->str_bar->property("level").toString(), QStringLiteral("strong"));
        ui->btn_clear_key->click();
        QCOMPARE(ui->strength_warning->text(), QStringLiteral("Common password"));
        QCOMPARE(ui->str_bar->property("level").toString(), QStringLiteral("weak"));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
