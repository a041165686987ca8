// The window in real use on the offscreen platform: long texts that must not widen it, the filter forms a
// user types, the reasons of failed files, the key derivation shown, the keyboard, a low screen, and the
// small rules around the folder field, the key field and the key dialog.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <mutex>

#include "tests/ui/window_files.h"
#include "tests/ui/window_widgets.h"
#include "ui/failure_report.h"
#include "ui/folder_text.h"
#include "ui/password_confirm.h"
#include "ui/window.h"

using quillvane::FileFailure;
using quillvane::Window;
using quillvane::test::is_container_name;
using quillvane::test::write_file;

namespace {

constexpr int JOB_TIMEOUT_MS = 300000;

// Names of the files directly in `folder`, sorted, working folders left out.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QColor pixel_at(QWidget* w, QPoint p) {
    QWidget* top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage().pixelColor(p);
}

}  // namespace

class WindowUseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    std::unique_ptr<quillvane::test::WindowWidgets> ui;  // w's widgets, by their object names
    std::unique_ptr<QTemporaryDir> tmp;
    QString folder;

    void type_small_params() {
        ui->a_t_edit->setText(QStringLiteral("1"));
        ui->a_m_edit->setText(QStringLiteral("32768"));
        ui->a_p_edit->setText(QStringLiteral("1"));
    }

    void show_tall() {
        w->resize(900, 680);
        w->fit_height_to(2000);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }

    void wait_until_idle() { QTRY_VERIFY_WITH_TIMEOUT(w->_thread.isNull(), JOB_TIMEOUT_MS); }

    // Encrypts `folder` with a password through the window and waits for the end.
    void encrypt_all(const QString& password) {
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(password);
        type_small_params();
        ui->btn_encrypt->click();
        wait_until_idle();
    }

  private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        folder = QDir(tmp->path()).filePath(QStringLiteral("job"));
        QVERIFY(QDir().mkpath(folder));
        w = std::make_unique<Window>();
        ui = std::make_unique<quillvane::test::WindowWidgets>(*w);
        w->dialogs.confirm_password = [this](QWidget*, int, const quillvane::PasswordMatcher& matches) {
            return matches(quillvane::password_bytes(ui->pw_edit->text()));
        };
    }

    void cleanup() {
        w.reset();
        tmp.reset();
    }

    // A 300-character folder in the status line and a 227-character name in the file label: the window
    // keeps its width and its minimum, the texts elide in the middle and hover shows them whole.
    void long_texts_never_widen_the_window() {
        show_tall();
        const int min_width = w->minimumSizeHint().width();
        QCOMPARE(w->width(), 900);

        const QString long_path = QStringLiteral("/") + QString(299, QLatin1Char('d'));
        w->info(QStringLiteral("Selected folder: ") + long_path);
        const QString long_name = QString(223, QLatin1Char('n')) + QStringLiteral(".txt");
        w->_on_job_progress(0, 1, long_name);
        ui->byte_label->setText(QStringLiteral("File: ") + long_name);
        QApplication::processEvents();

        QCOMPARE(w->minimumSizeHint().width(), min_width);
        QCOMPARE(w->width(), 900);
        for (quillvane::ElidedLabel* label : {ui->op_label, ui->byte_label}) {
            QVERIFY(label->width() < 900);
            const QString shown = label->shown_text();
            QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
            QVERIFY(shown.size() < label->text().size());
            QCOMPARE(label->tooltip_text(), label->text());
        }
        QCOMPARE(ui->op_label->text(), QStringLiteral("Processing: ") + long_name);
        // Both ends stay visible: the start of the status and the file's suffix.
        QVERIFY(ui->op_label->shown_text().startsWith(QStringLiteral("Processing: ")));
        QVERIFY(ui->byte_label->shown_text().endsWith(QStringLiteral(".txt")));

        // A short text is shown whole and offers no tooltip of its own.
        w->info(QStringLiteral("Ready."));
        QCOMPARE(ui->op_label->shown_text(), QStringLiteral("Ready."));
        QVERIFY(ui->op_label->tooltip_text().isEmpty());
    }

    void filter_forms_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("kept");  // files left as they were
        const QStringList all = {"a.txt", "b.JPG", "c.pdf", "d.md"};
        QTest::newRow("the placeholder's example") << ".*txt .*jpg .*pdf" << QStringList{"d.md"};
        QTest::newRow("bare") << "txt" << QStringList{"b.JPG", "c.pdf", "d.md"};
        QTest::newRow("dot") << ".txt" << QStringList{"b.JPG", "c.pdf", "d.md"};
        QTest::newRow("glob") << "*.txt" << QStringList{"b.JPG", "c.pdf", "d.md"};
        QTest::newRow("upper case, commas") << "TXT,JPG" << QStringList{"c.pdf", "d.md"};
        QTest::newRow("mixed, spaces and commas") << "*.PDF, .md  txt" << QStringList{"b.JPG"};
    }

    // Each form a user types selects the files of that suffix, in any letter case.
    void filter_forms() {
        QFETCH(QString, filter);
        QFETCH(QStringList, kept);
        for (const char* name : {"a.txt", "b.JPG", "c.pdf", "d.md"}) {
            QVERIFY(write_file(QDir(folder).filePath(QString::fromLatin1(name)), name));
        }
        ui->cb_use_filter->setChecked(true);
        ui->filter_edit->setText(filter);
        encrypt_all(QStringLiteral("pw"));
        QStringList plain;
        int containers = 0;
        for (const QString& name : files_in(folder)) {
            if (is_container_name(name)) {
                ++containers;
            } else {
                plain << name;
            }
        }
        QCOMPARE(plain, kept);
        QCOMPARE(containers, 4 - static_cast<int>(kept.size()));
    }

    void grouped_reasons_data() {
        QTest::addColumn<QStringList>("reasons");  // one per failed file, named f0, f1, ...
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("one reason, many files")
            << QStringList(7, QStringLiteral("Wrong password or key"))
            << QStringList{QStringLiteral("7 \u00d7 Wrong password or key")};
        QTest::newRow("a reason of one file names it, order of first failure")
            << QStringList{"Wrong password or key", "Damaged or altered", "Wrong password or key"}
            << QStringList{QStringLiteral("2 \u00d7 Wrong password or key"),
                           QStringLiteral("1 \u00d7 Damaged or altered: doc1.txt")};
    }

    void grouped_reasons() {
        QFETCH(QStringList, reasons);
        QFETCH(QStringList, groups);
        std::vector<FileFailure> failures;
        for (qsizetype i = 0; i < reasons.size(); ++i) {
            // Named by the name the user knows, not the container's.
            failures.push_back(FileFailure{QStringLiteral("/x/f%1.enc").arg(i), reasons[i],
                                           QStringLiteral("doc%1.txt").arg(i)});
        }
        QCOMPARE(quillvane::group_failures(failures), groups);
    }

    // After the verdict, as many whole reasons as the label takes, the rest counted: none is cut.
    void failure_line_keeps_reasons_whole() {
        const QStringList groups{QStringLiteral("2 \u00d7 Wrong password or key"),
                                 QStringLiteral("1 \u00d7 Damaged or altered: report.pdf")};
        const QString verdict = QStringLiteral("Completed with errors.");
        const QString all = verdict + QStringLiteral(" ") + groups.join(QStringLiteral("; "));
        const QString first =
            verdict + QStringLiteral(" ") + groups[0] + QStringLiteral("; 1 more in Details\u2026");
        for (const auto& [width, expected] :
             std::vector<std::pair<qsizetype, QString>>{{all.size(), all},
                                                        {all.size() - 1, first},
                                                        {first.size(), first},
                                                        {first.size() - 1, verdict}}) {
            QCOMPARE(
                quillvane::failure_line(verdict, groups, [&](const QString& s) { return s.size() <= width; }),
                expected);
        }
        QCOMPARE(quillvane::failure_line(verdict, {}, [](const QString&) { return true; }), verdict);
    }

    // The details list every file up to a bound, then count the rest.
    void failure_details_are_bounded() {
        std::vector<FileFailure> failures;
        for (int i = 0; i < 4; ++i) {
            failures.push_back(FileFailure{QStringLiteral("/x/f%1").arg(i), QStringLiteral("r"), {}});
        }
        QCOMPARE(quillvane::failure_details(QStringLiteral("S"), {}), QStringLiteral("S"));
        QCOMPARE(quillvane::failure_details(QStringLiteral("S"), failures, 2),
                 QStringLiteral("S\n\nFailed files:\n/x/f0 \u2014 r\n/x/f1 \u2014 r\n\u2026 and 2 more"));
    }

    // A tampered container among good ones: the report names it and its reason; the others decrypt.
    void failure_reasons_after_a_real_job() {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(write_file(QDir(folder).filePath(QString::fromLatin1(name)), QByteArray(5000, 'x')));
        }
        encrypt_all(QStringLiteral("pw"));
        const QStringList containers = files_in(folder);
        QCOMPARE(containers.size(), 3);
        const QString tampered = QDir(folder).filePath(containers[1]);
        {
            QFile f(tampered);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(f.size() - 40));
            QVERIFY(f.write("\xff") == 1);
        }
        ui->btn_decrypt->click();
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 2 decrypted \u00b7 1 failed"));
        // The damaged container is named by the name its header keeps, the one file not restored.
        QStringList lost;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            if (!QFile::exists(QDir(folder).filePath(QString::fromLatin1(name)))) {
                lost << QString::fromLatin1(name);
            }
        }
        QCOMPARE(lost.size(), 1);
        QCOMPARE(ui->byte_label->text(),
                 QStringLiteral("Completed with errors. See the status above. 1 \u00d7 Damaged or "
                                "altered: ") +
                     lost.front());
        QCOMPARE(ui->op_label->tooltip_text(),
                 QStringLiteral("Completed: 2 decrypted \u00b7 1 failed\n\nFailed files:\n") + tampered +
                     QStringLiteral(" \u2014 Damaged or altered"));
        QVERIFY(QFile::exists(tampered));
    }

    void key_derivation_shown_data() {
        QTest::addColumn<bool>("use_key");
        QTest::newRow("password: Argon2id") << false;
        QTest::newRow("key file: nothing to wait for") << true;
    }

    // Each new file of a password job shows the derivation and a busy bar until its first byte report.
    void key_derivation_shown() {
        QFETCH(bool, use_key);
        for (int i = 0; i < 20; ++i) {
            QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("f%1.bin").arg(i)), "data"));
        }
        if (use_key) {
            const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("k.key"));
            QVERIFY(write_file(key_path, QByteArray(32, 'k')));
            w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
                return key_path;
            };
            ui->btn_load_key->click();
        }
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        QVERIFY(!w->_worker.isNull());
        // The worker's own reports wait in the queue while these run.
        w->_on_job_progress(0, 20, QStringLiteral("f0.bin"));
        if (use_key) {
            QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
            QCOMPARE(ui->byte_bar->maximum(), 100);
        } else {
            QCOMPARE(ui->byte_label->text(), QStringLiteral("Deriving key (Argon2id)\u2026"));
            QCOMPARE(ui->byte_bar->minimum(), 0);
            QCOMPARE(ui->byte_bar->maximum(), 0);  // busy
        }
        w->_on_byte_progress(0, 4);
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: 0 B / 4 B (0%)"));
        QCOMPARE(ui->byte_bar->maximum(), 1);
        // The same file again changes nothing; the next one derives again.
        w->_on_job_progress(1, 20, QStringLiteral("f0.bin"));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: 0 B / 4 B (0%)"));
        w->_on_job_progress(1, 20, QStringLiteral("f1.bin"));
        QCOMPARE(ui->byte_label->text() == QStringLiteral("Deriving key (Argon2id)\u2026"), !use_key);
        ui->btn_cancel->click();
        wait_until_idle();
        QCOMPARE(ui->byte_bar->maximum(), 100);
        QCOMPARE(ui->byte_label->text(), QStringLiteral("Operation aborted."));
    }

    // The folder field has the focus when the window opens.
    void initial_focus() {
        show_tall();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), ui->folder_edit);
    }

    void focus_after_a_job_data() {
        QTest::addColumn<bool>("decrypt");
        QTest::newRow("Encrypt") << false;
        QTest::newRow("Decrypt") << true;
    }

    // A job started from the keyboard hands the keyboard back to the button that started it, never to
    // the title bar, where Space would minimise the window.
    void focus_after_a_job() {
        QFETCH(bool, decrypt);
        QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "data"));
        show_tall();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        if (decrypt) {
            encrypt_all(QStringLiteral("pw"));
            ui->btn_min->setFocus();
        }
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        QPushButton* start = decrypt ? ui->btn_decrypt : ui->btn_encrypt;
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        QVERIFY(!w->_thread.isNull());
        QVERIFY(!start->isEnabled());
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), decrypt ? QStringLiteral("Completed: 1 decrypted")
                                               : QStringLiteral("Completed: 1 encrypted"));
        QCOMPARE(QApplication::focusWidget(), start);
    }

    // Tab moves from field to field past the stepper buttons; Up and Down step a parameter field as its
    // buttons do.
    void steppers_by_keyboard() {
        show_tall();
        for (QToolButton* b : ui->_stepper_buttons) {
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        }
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        ui->a_t_edit->setFocus();
        QTest::keyClick(ui->a_t_edit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui->a_m_edit));
        QTest::keyClick(ui->a_m_edit, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui->a_p_edit));

        const struct {
            QLineEdit* edit;
            Qt::Key key;
            const char* before;
            const char* after;
        } rows[] = {
            {ui->a_t_edit, Qt::Key_Up, "5", "6"},
            {ui->a_t_edit, Qt::Key_Up, "10", "10"},
            {ui->a_m_edit, Qt::Key_Down, "262144", "131072"},
            {ui->a_m_edit, Qt::Key_Up, "100000", "131072"},
            {ui->a_p_edit, Qt::Key_Down, "5", "4"},
            {ui->a_p_edit, Qt::Key_Up, "x", "1"},
        };
        for (const auto& r : rows) {
            r.edit->setText(QString::fromLatin1(r.before));
            r.edit->setFocus();
            QTest::keyClick(r.edit, r.key);
            QCOMPARE(r.edit->text(), QString::fromLatin1(r.after));
        }
    }

    // Enter presses the focused button; Escape cancels a running job and does nothing otherwise.
    void enter_and_escape() {
        show_tall();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        int asked = 0;
        w->dialogs.existing_directory = [&asked](QWidget*, const QString&, const QString&) {
            ++asked;
            return QString();
        };
        ui->btn_browse->setFocus();
        QTest::keyClick(ui->btn_browse, Qt::Key_Return);
        QCOMPARE(asked, 1);
        QTest::keyClick(ui->btn_browse, Qt::Key_Enter);
        QCOMPARE(asked, 2);

        QTest::keyClick(w.get(), Qt::Key_Escape);
        QCOMPARE(ui->op_label->text(),
                 QStringLiteral("Ready. Select a folder and choose a mode (Encrypt/Decrypt)."));

        for (int i = 0; i < 30; ++i) {
            QVERIFY(
                write_file(QDir(folder).filePath(QStringLiteral("f%1.bin").arg(i)), QByteArray(4096, 'x')));
        }
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        QVERIFY(!w->_worker.isNull());
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : w.get(),
                        Qt::Key_Escape);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Cancelling..."));
        wait_until_idle();
        QVERIFY2(ui->op_label->text().startsWith(QStringLiteral("Aborted: ")),
                 qPrintable(ui->op_label->text()));
    }

    void focus_mark_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("button") << "button";
        QTest::newRow("check box") << "check";
    }

    // A focused button or check box has the light accent border; the same control without focus does not.
    void focus_mark() {
        QFETCH(QString, which);
        show_tall();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const QColor mark(0x8f, 0xb8, 0xd8);
        QWidget* target =
            which == QStringLiteral("button") ? static_cast<QWidget*>(ui->btn_browse) : ui->cb_minlog;
        // The button's border at the middle of its left edge; the check box's indicator at its left edge.
        const QPoint probe = which == QStringLiteral("button") ? QPoint(0, target->height() / 2)
                                                               : QPoint(0, target->height() / 2);
        ui->folder_edit->setFocus();
        QApplication::processEvents();
        QVERIFY(pixel_at(target, probe) != mark);
        target->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QCOMPARE(pixel_at(target, probe), mark);
    }

    // On a screen lower than the layout, the window takes the screen's height and the options and
    // parameters scroll; on a high screen the window takes its natural height and nothing scrolls. The
    // rows above and below the middle part stay whole either way.
    void low_screen_scrolls_the_middle() {
        w->resize(900, 680);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int natural = w->sizeHint().height();
        QVERIFY(natural > 560);
        w->fit_height_to(560);
        QCOMPARE(w->height(), 560);
        QCOMPARE(w->width(), 900);
        QTRY_VERIFY(ui->middle_scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(ui->middle_scroll->horizontalScrollBar()->maximum(), 0);
        for (QWidget* c : {static_cast<QWidget*>(ui->folder_edit), static_cast<QWidget*>(ui->key_path_edit),
                           static_cast<QWidget*>(ui->btn_encrypt), static_cast<QWidget*>(ui->btn_cancel),
                           static_cast<QWidget*>(ui->byte_bar), static_cast<QWidget*>(ui->btn_close),
                           static_cast<QWidget*>(ui->size_grip)}) {
            QVERIFY(w->rect().contains(QRect(c->mapTo(w.get(), QPoint(0, 0)), c->size())));
        }
        // The last option can be scrolled into view.
        ui->middle_scroll->ensureWidgetVisible(ui->btn_defaults);
        const QRect viewport(ui->middle_scroll->viewport()->mapTo(w.get(), QPoint(0, 0)),
                             ui->middle_scroll->viewport()->size());
        QVERIFY(viewport.contains(
            QRect(ui->btn_defaults->mapTo(w.get(), QPoint(0, 0)), ui->btn_defaults->size())));

        w->fit_height_to(2000);
        QCOMPARE(w->height(), natural);
        QTRY_COMPARE(ui->middle_scroll->verticalScrollBar()->maximum(), 0);
        // A high screen never shrinks the window below the size asked for.
        QVERIFY(w->height() >= 680);
    }

    // The key field only shows the loaded key; the key dialog never offers to replace a file.
    void key_field_and_key_dialog() {
        QVERIFY(ui->key_path_edit->isReadOnly());
        QFileDialog::Options seen;
        bool found = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                found = true;
                seen = dialog->options();
                dialog->reject();
            }
        });
        const QString chosen = quillvane::toolkit_file_dialogs().save_file(
            w.get(), QStringLiteral("Save Key File"), QStringLiteral("mykey.key"), QStringLiteral("*"));
        QVERIFY(chosen.isEmpty());
        QVERIFY(found);
        QVERIFY(seen.testFlag(QFileDialog::DontConfirmOverwrite));
    }

    void expand_home_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("alone") << "~"
                               << "/home/u";
        QTest::newRow("with a path") << "~/docs/a"
                                     << "/home/u/docs/a";
        QTest::newRow("backslash") << "~\\docs"
                                   << "/home/u\\docs";
        QTest::newRow("another user's stays") << "~bob/x"
                                              << "~bob/x";
        QTest::newRow("not at the start") << "/a/~/b"
                                          << "/a/~/b";
        QTest::newRow("empty") << ""
                               << "";
    }

    void expand_home() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(quillvane::_expand_home(typed, QStringLiteral("/home/u")), expected);
    }

    // "~" in the folder field is the home folder, for the job and for the folder dialog, which opens in
    // the folder typed when it exists.
    void home_folder_and_dialog_start() {
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", tmp->path().toUtf8());
        QString start;
        w->dialogs.existing_directory = [&start](QWidget*, const QString&, const QString& dir) {
            start = dir;
            return QString();
        };
        ui->folder_edit->setText(QStringLiteral("~/job"));
        ui->btn_browse->click();
        QCOMPARE(start, folder);
        ui->folder_edit->setText(QStringLiteral("~/missing"));
        ui->btn_browse->click();
        QCOMPARE(start, QDir::currentPath());

        QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "plain"));
        ui->folder_edit->setText(QStringLiteral("  ~/job "));
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        wait_until_idle();
        qputenv("HOME", old_home);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 1 encrypted"));
        QVERIFY(is_container_name(files_in(folder).value(0)));
    }

    void refusal_clears_the_last_report_data() {
        QTest::addColumn<QString>("folder_text");
        QTest::addColumn<bool>("use_filter");
        QTest::addColumn<QString>("status");
        QTest::newRow("no folder") << "" << false << "Select a folder first (\"Browse\").";
        QTest::newRow("empty folder, no filter") << "$empty" << false << "No files to process.";
        QTest::newRow("empty folder, filter on") << "$empty" << true << "No files to process (after filter).";
    }

    // After a finished job, a press that starts nothing does not leave the old verdict under its text.
    void refusal_clears_the_last_report() {
        QFETCH(QString, folder_text);
        QFETCH(bool, use_filter);
        QFETCH(QString, status);
        QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "plain"));
        encrypt_all(QStringLiteral("pw"));
        QCOMPARE(ui->byte_label->text(),
                 QStringLiteral("Completed successfully. You can start another task."));
        const QString empty = QDir(tmp->path()).filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        ui->folder_edit->setText(folder_text.replace(QStringLiteral("$empty"), empty));
        ui->cb_use_filter->setChecked(use_filter);
        ui->filter_edit->setText(QStringLiteral("pdf"));
        ui->btn_encrypt->click();
        // An empty selection runs the start of a job, then reports like a refusal.
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), status);
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        QVERIFY(w->_thread.isNull());
    }
};

QTEST_MAIN(WindowUseTest)
#include "window_use_test.moc"
