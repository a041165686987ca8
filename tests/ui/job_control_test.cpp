// The window's side of a job on the offscreen platform, with the real worker on its own thread over
// real temporary folders: the checks before a job, the worker's configuration, whole encryption and
// decryption runs, Cancel, closing while a job runs, the locking of the controls and the three progress
// displays.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <mutex>

#include "tests/ui/window_files.h"
#include "tests/ui/window_widgets.h"
#include "ui/password_confirm.h"
#include "ui/results_model.h"
#include "ui/window.h"

using quillvane::JobSettings;
using quillvane::SmallFileMode;
using quillvane::Window;
using quillvane::test::is_container_name;
using quillvane::test::snapshot;
using quillvane::test::Tree;
using quillvane::test::write_file;

namespace {

// Five minutes is only a ceiling for a hung job: the waits that use it poll and return as soon as
// their condition holds.
constexpr int JOB_TIMEOUT_MS = 300000;
// The window's text before anything has happened; the Cancel test compares against it to show that
// nothing was written.
const QString READY = QStringLiteral("Ready. Select a folder and choose a mode (Encrypt/Decrypt).");

// The buffer starts uninitialized because the loop writes each byte. The upper bound of 256 is
// exclusive, so values run from 0 to 255; a length of 0 gives an empty array.
QByteArray random_bytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) {
        b[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return b;
}

// A tree with an empty file, files in nested folders, a non-ASCII name and a file of several chunks.
Tree sample_tree() {
    // The last file is 3145745 bytes: with 1 MiB chunks that is three full chunks and a remainder
    // of 17 bytes, so the path for a short final chunk runs too. The text in a.txt is searched for
    // later in the containers.
    return Tree{{"a.txt", "hello, world\n"},
                {"empty.bin", QByteArray()},
                {"sub/deeper/b.dat", random_bytes(100000)},
                {QStringLiteral("sub/\u00dcn\u00efc\u00f6d\u00e9 name.md"), "# notes\n"},
                {"sub/c.raw", random_bytes(3 * 1048576 + 17)}};
}

// Keys are paths relative to root and may name folders that do not exist yet; no folder is made
// here, so that is left to write_file. A failed QVERIFY returns from this helper, not from the
// test that called it, though the test is still marked as failed.
void make_tree(const QString& root, const Tree& tree) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        QVERIFY(write_file(QDir(root).filePath(it.key()), it.value()));
    }
}

// Fields that a job must be able to change, and so must lock, in the window's order.
QList<QWidget*> locked_controls(Window& w) {
    // The lookup object is local, but the pointers gathered from it are the window's own widgets:
    // they stay valid as long as the window does, and the list owns none of them. A new control
    // that a job must lock belongs in this list, which both the locked and the idle checks walk.
    const quillvane::test::WindowWidgets ui(w);
    QList<QWidget*> list = {ui.folder_edit,   ui.key_path_edit, ui.a_t_edit,    ui.a_m_edit,
                            ui.a_p_edit,      ui.cb_hide_meta,  ui.cb_minlog,   ui.cb_backup,
                            ui.cb_verify,     ui.cb_use_filter, ui.filter_edit, ui.btn_defaults,
                            ui.btn_browse,    ui.btn_load_key,  ui.btn_gen_key, ui.btn_clear_key,
                            ui.btn_toggle_pw, ui.btn_encrypt,   ui.btn_decrypt, ui.pw_edit,
                            ui.cb_derive_once};
    for (QPushButton* b : ui.chunk_buttons) {
        list << b;
    }
    for (QToolButton* b : ui._stepper_buttons) {
        list << b;
    }
    return list;
}

}  // namespace

// Each test gets a fresh window and folder from init(), drives them through the widgets, and waits
// with wait_until_idle() before it looks at the disk. The worker reports to the window through
// queued events, so nothing the window shows about progress or the end changes until a test lets
// events run. That is why checks made straight after a press see the state the press itself left.
// The tests of the progress displays skip the worker and call the window's handlers directly.
class JobControlTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Holds plain pointers into w, so it has to be built again whenever w is replaced.
    std::unique_ptr<quillvane::test::WindowWidgets> ui;  // w's widgets, by their object names
    std::unique_ptr<QTemporaryDir> tmp;
    QString folder;
    int confirmations = 0;

    // Small Argon2id parameters, typed into the fields as a user would.
    void type_small_params() {
        // Values of 1, 32768 and 1 are the lowest the fields accept and keep key derivation short.
        // Selecting first makes the typing replace the default; without it the digits would be
        // added to those already there. Reading the text back proves that the field took each key.
        for (auto [edit, text] :
             {std::pair{ui->a_t_edit, "1"}, std::pair{ui->a_m_edit, "32768"}, std::pair{ui->a_p_edit, "1"}}) {
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(text));
            QCOMPARE(edit->text(), QString::fromLatin1(text));
        }
    }

    // QTRY keeps processing events, which is what delivers the worker's end to the window; a plain
    // wait on the thread would leave the window believing the job runs. The worker reference has
    // to be gone by the time the thread reference is.
    void wait_until_idle() {
        QTRY_VERIFY_WITH_TIMEOUT(w->_thread.isNull(), JOB_TIMEOUT_MS);
        QVERIFY(w->_worker.isNull());
    }

    // The settings of the running job, read under the gate so that they cannot be deleted meanwhile;
    // no value when the job is over already.
    std::optional<JobSettings> running_config() {
        // The one lock covers both the null check and the read, so the worker cannot go away
        // between them.
        const std::lock_guard guard(w->_worker_gate->lock);
        if (w->_worker_gate->worker == nullptr) {
            return std::nullopt;
        }
        // The value to return is built before the guard is released, so the caller holds settings
        // of its own and may use them after the worker is gone.
        return w->_worker_gate->worker->settings();
    }

    // Idle does not mean that everything is enabled. The password field and cb_derive_once stay
    // off while a key is loaded, and the two filter controls stay off while metadata is hidden;
    // the rest must be on, and Cancel off. With a key loaded and metadata shown, for example, the
    // password field is off and the filter field on.
    void expect_idle_controls() {
        for (QWidget* c : locked_controls(*w)) {
            const bool expected = (c == ui->pw_edit || c == ui->cb_derive_once) ? !w->loaded_key
                                  : (c == ui->cb_use_filter || c == ui->filter_edit)
                                      ? !ui->cb_hide_meta->isChecked()
                                      : true;
            QVERIFY2(c->isEnabled() == expected, qPrintable(c->metaObject()->className()));
        }
        QVERIFY(!ui->btn_cancel->isEnabled());
    }

    // Besides the two texts, this checks that the displays are back at rest: both bars at 0, no
    // file name remembered and the size decision open again, so the next job cannot inherit
    // anything from this one.
    void expect_report(const QString& status, const QString& verdict) {
        QCOMPARE(ui->op_label->text(), status);
        QCOMPARE(ui->byte_label->text(), verdict);
        QCOMPARE(ui->total_bar->value(), 0);
        // A small file sets this maximum to 1, so a value of 0 alone would not show that the bar
        // was reset.
        QCOMPARE(ui->byte_bar->maximum(), 100);
        QCOMPARE(ui->byte_bar->value(), 0);
        QVERIFY(w->_small_file_mode == SmallFileMode::Undecided);
        QVERIFY(!w->_last_name);
    }

  private slots:
    // Some tests close the only visible window and go on working. By default Qt takes the closing
    // of the last window as a request to quit the application.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Runs before each row, not just each test, so rows cannot see each other's files or settings.
    // The order matters: the folder exists before the window, and the widget lookup needs the
    // finished window.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        folder = QDir(tmp->path()).filePath(QStringLiteral("job"));
        QVERIFY(QDir().mkpath(folder));
        w = std::make_unique<Window>();
        ui = std::make_unique<quillvane::test::WindowWidgets>(*w);
        // The user confirms with the password as typed in the main field; the confirmation itself has
        // its own tests.
        confirmations = 0;
        // Stands in for the dialog, which would otherwise wait for a user. The field is read when
        // the window asks, not now, so a test may change the password between jobs; the answer
        // still goes through the window's own matcher.
        w->dialogs.confirm_password = [this](QWidget*, int, const quillvane::PasswordMatcher& matches) {
            ++confirmations;
            return matches(quillvane::password_bytes(ui->pw_edit->text()));
        };
    }

    // The window goes first: destroying it cancels a job that a failed test left running and waits
    // for it, so no worker is still writing when the temporary folder is removed.
    void cleanup() {
        w.reset();
        tmp.reset();
    }

    // Qt Test builds the rows before init() has made this row's folder, so the paths can only be
    // placeholders that the test fills in.
    void refusals_data() {
        QTest::addColumn<QString>("folder_text");  // "$job" stands for the job folder, "$tmp" for its parent
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("status");
        const QString no_folder = QStringLiteral("Select a folder first (\"Browse\").");
        const QString bad_folder = QStringLiteral("Choose a valid folder (existing directory).");
        QTest::newRow("empty folder field") << ""
                                            << "pw"
                                            << "encrypt" << no_folder;
        QTest::newRow("spaces only") << "   "
                                     << "pw"
                                     << "decrypt" << no_folder;
        QTest::newRow("a file") << "$job/a.txt"
                                << "pw"
                                << "encrypt" << bad_folder;
        QTest::newRow("nothing there") << "$tmp/missing"
                                       << "pw"
                                       << "encrypt" << bad_folder;
        QTest::newRow("no secret, encrypt") << "$job"
                                            << ""
                                            << "encrypt"
                                            << "Enter a password or load/generate a key (.key).";
        QTest::newRow("no secret, decrypt") << "$job"
                                            << ""
                                            << "decrypt"
                                            << "Enter a password or load a key (.key) to decrypt.";
        // The rows with a link and with surrounding spaces leave out the password on purpose:
        // getting the message about the missing secret proves that the folder itself was accepted,
        // without running a job.
        QTest::newRow("link to the folder, no secret") << "$tmp/link"
                                                       << ""
                                                       << "encrypt"
                                                       << "Enter a password or load/generate a key (.key).";
        QTest::newRow("spaced folder, no secret") << "  $job  "
                                                  << ""
                                                  << "encrypt"
                                                  << "Enter a password or load/generate a key (.key).";
        // The folder holds only a.txt, which is no container, so decryption has a valid folder and
        // a password but selects nothing.
        QTest::newRow("nothing to decrypt, no filter") << "$job"
                                                       << "pw"
                                                       << "decrypt"
                                                       << "No files to process.";
    }

    // Each refusal writes its one text and starts nothing; the controls stay enabled. An empty selection
    // runs only the start of a job (which finishes what an interrupted job left, nothing here) and then
    // says the same as a refusal.
    void refusals() {
        QFETCH(QString, folder_text);
        QFETCH(QString, password);
        QFETCH(QString, job);
        QFETCH(QString, status);
        QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "plain"));
        QVERIFY(QFile::link(folder, QDir(tmp->path()).filePath(QStringLiteral("link"))));
        folder_text.replace(QStringLiteral("$job"), folder).replace(QStringLiteral("$tmp"), tmp->path());
        ui->folder_edit->setText(folder_text);
        ui->pw_edit->setText(password);
        (job == QStringLiteral("encrypt") ? ui->btn_encrypt : ui->btn_decrypt)->click();
        // Only the empty selection gets as far as a worker, so only it has to be waited for. The
        // other refusals must have their text and no thread as soon as click() returns.
        if (status.startsWith(QStringLiteral("No files"))) {
            wait_until_idle();
        }
        QCOMPARE(ui->op_label->text(), status);
        QVERIFY(w->_thread.isNull());
        QVERIFY(w->_worker.isNull());
        expect_idle_controls();
        // The exact comparison also catches extra files: a refused job may not leave a container
        // or a working folder behind.
        QCOMPARE(snapshot(folder), (Tree{{"a.txt", "plain"}}));
    }

    void preview_refusal_data() {
        QTest::addColumn<bool>("use_filter");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("t");
        QTest::newRow("empty folder") << false << ""
                                      << "1";
        QTest::newRow("filter matches nothing") << true << ".pdf"
                                                << "1";
        QTest::newRow("invalid parameters reset first") << true << ".pdf"
                                                        << "0";
    }

    // No qualifying file: only the start of a job runs, and the end says so; invalid parameters are
    // reset on the way.
    void preview_refusal() {
        QFETCH(bool, use_filter);
        QFETCH(QString, filter);
        QFETCH(QString, t);
        // Without the filter the folder stays empty; with it there must be a file to reject, or
        // the message about the filter would not be earned.
        if (use_filter) {
            QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.txt")), "plain"));
        }
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        ui->cb_use_filter->setChecked(use_filter);
        ui->filter_edit->setText(filter);
        ui->a_t_edit->setText(t);
        // Moves the chunk size off its default, so that a reset is visible: afterwards button 3 is
        // checked only in the row with t = 0.
        ui->chunk_buttons[0]->click();
        ui->btn_encrypt->click();
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), use_filter ? QStringLiteral("No files to process (after filter).")
                                                  : QStringLiteral("No files to process."));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        if (use_filter) {
            QCOMPARE(snapshot(folder), (Tree{{"a.txt", "plain"}}));
        }
        expect_idle_controls();
        // Zero is below the lowest t, so the field goes back to 5 and the chunk size to its
        // default. In the other rows t = 1 is valid and both choices must survive, even though no
        // file is processed.
        const bool reset = t == QStringLiteral("0");
        QCOMPARE(ui->a_t_edit->text(), reset ? QStringLiteral("5") : t);
        QCOMPARE(ui->chunk_buttons[3]->isChecked(), reset);
    }

    void worker_configuration_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("password as typed") << "password";
        QTest::newRow("key wins over password") << "key";
        QTest::newRow("hidden metadata ignores the filter") << "hide";
        QTest::newRow("filter of separators only") << "separators";
        QTest::newRow("filter") << "filter";
        QTest::newRow("switches and chunk size") << "switches";
        QTest::newRow("invalid parameters give the defaults") << "invalid";
    }

    // What the press hands to the worker, read while the job runs; then the job is cancelled.
    void worker_configuration() {
        QFETCH(QString, setup);
        make_tree(folder, Tree{{"a.txt", "a"}, {"b.pdf", "b"}, {"c.md", "c"}});
        const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("k.key"));
        QVERIFY(write_file(key_path, QByteArray(32, 'k')));
        w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui->folder_edit->setText(folder);
        // The spaces at both ends must reach the worker unchanged: trimming them would derive
        // another key and lock the user out of existing containers.
        ui->pw_edit->setText(QStringLiteral("  spaced  "));
        type_small_params();
        if (setup == QStringLiteral("key")) {
            // The password typed above is still in its field, so this case shows which of two
            // available secrets is used.
            ui->btn_load_key->click();
        } else if (setup == QStringLiteral("hide")) {
            ui->cb_use_filter->setChecked(true);
            ui->filter_edit->setText(QStringLiteral(".txt"));
            ui->cb_hide_meta->setChecked(true);
        } else if (setup == QStringLiteral("separators")) {
            ui->cb_use_filter->setChecked(true);
            ui->filter_edit->setText(QStringLiteral(" , ,, "));
        } else if (setup == QStringLiteral("filter")) {
            ui->cb_use_filter->setChecked(true);
            ui->filter_edit->setText(QStringLiteral("TXT, *.Pdf"));
        } else if (setup == QStringLiteral("switches")) {
            ui->cb_backup->setChecked(true);
            ui->cb_verify->setChecked(true);
            ui->chunk_buttons[1]->click();
        } else if (setup == QStringLiteral("invalid")) {
            // One below the lowest m. Button 8 moves the chunk size off its default at the same
            // time, so the test can see that one bad field resets the whole group.
            ui->a_m_edit->setText(QStringLiteral("32767"));
            ui->chunk_buttons[8]->click();
        }

        ui->btn_encrypt->click();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Starting\u2026"));
        QVERIFY(!w->_thread.isNull());
        QVERIFY(!w->_worker.isNull());
        // The read comes right after the press and before Cancel. Having no value here means that
        // the worker was already gone, and the test stops rather than compare nothing.
        const std::optional<JobSettings> c = running_config();
        QVERIFY(c);
        ui->btn_cancel->click();
        wait_until_idle();

        // The settings were taken out of the worker, so the comparisons can wait until the job has
        // ended and the folder is quiet.
        QVERIFY(c->job == quillvane::Job::ENCRYPT);
        QCOMPARE(QString::fromStdString(c->folder.string()), folder);
        QVERIFY(!c->log_enabled);
        QCOMPARE(c->backup_enabled, setup == QStringLiteral("switches"));
        QCOMPARE(c->verify_before_remove, setup == QStringLiteral("switches"));
        QCOMPARE(c->hide_metadata, setup == QStringLiteral("hide"));
        // Exactly one secret may be set. With a key loaded the password must be absent from the
        // settings altogether, not merely ignored, and the other way round.
        if (setup == QStringLiteral("key")) {
            QVERIFY(!c->password);
            QVERIFY(c->filekey);
            QCOMPARE(c->filekey->view(), std::string(32, 'k'));
        } else {
            QVERIFY(!c->filekey);
            QVERIFY(c->password);
            QCOMPARE(c->password->view(), std::string_view("  spaced  "));
        }
        QCOMPARE(c->loaded_key_path.has_value(), setup == QStringLiteral("key"));
        // "TXT, *.Pdf" arrives as .pdf and .txt: lower case, the star dropped and the missing dot
        // added. Separators alone must give no filter at all, as an empty set could be read as a
        // filter that matches nothing; hidden metadata drops the filter as well.
        if (setup == QStringLiteral("filter")) {
            QVERIFY(c->exts);
            QCOMPARE(*c->exts, (quillvane::ExtSet{".pdf", ".txt"}));
        } else {
            QVERIFY(!c->exts);
        }
        if (setup == QStringLiteral("invalid")) {
            // Only m was wrong, yet t and p, typed as 1, are replaced too: 5, 262144 and 6 go
            // together with 8 MiB chunks. The field and the button must show the values the job
            // really used.
            QCOMPARE(c->t, 5U);
            QCOMPARE(c->m, 262144U);
            QCOMPARE(c->p, 6U);
            QCOMPARE(c->chunk_bytes, std::uint64_t{8388608});
            QCOMPARE(ui->a_m_edit->text(), QStringLiteral("262144"));
            QVERIFY(ui->chunk_buttons[3]->isChecked());
        } else {
            QCOMPARE(c->t, 1U);
            QCOMPARE(c->m, 32768U);
            QCOMPARE(c->p, 1U);
            // Button 1 stands for 2 MiB, and the untouched default is 8 MiB.
            QCOMPARE(c->chunk_bytes,
                     setup == QStringLiteral("switches") ? std::uint64_t{2097152} : std::uint64_t{8388608});
        }
    }

    void round_trip_data() {
        QTest::addColumn<bool>("use_key");
        QTest::newRow("password") << false;
        QTest::newRow("generated key in the folder, hidden metadata, 1 MiB chunks") << true;
    }

    // Encrypt a tree through the window, then decrypt it: every file back, byte for byte.
    void round_trip() {
        QFETCH(bool, use_key);
        const Tree original = sample_tree();
        make_tree(folder, original);
        ui->folder_edit->setText(folder);
        type_small_params();
        QString key_rel;
        if (use_key) {
            // The key is saved inside the folder to be encrypted. Were it treated as an ordinary
            // file, the job would lock away the only means to open its own output.
            const QString key_path = QDir(folder).filePath(QStringLiteral("mykey.key"));
            w->dialogs.save_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
                return key_path;
            };
            ui->btn_gen_key->click();
            QVERIFY(w->loaded_key);
            key_rel = QStringLiteral("mykey.key");
            ui->cb_hide_meta->setChecked(true);
            ui->chunk_buttons[0]->click();
        } else {
            QTest::keyClicks(ui->pw_edit, QStringLiteral("correct horse battery"));
        }
        // Taken after the key was generated, so it is the state that decryption has to restore. In
        // the password run it equals the original tree.
        const Tree with_key = snapshot(folder);

        ui->btn_encrypt->click();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Starting\u2026"));
        wait_until_idle();
        // The key file in the folder is the program's own: left alone, and counted as such.
        expect_report(use_key ? QStringLiteral("Completed: 5 encrypted \u00b7 1 skipped (still readable)")
                              : QStringLiteral("Completed: 5 encrypted"),
                      QStringLiteral("Completed successfully. You can start another task."));
        expect_idle_controls();

        // Each file became one container in its own folder; the loaded key is never encrypted.
        const Tree encrypted = snapshot(folder);
        // Counts the files of each folder up, then one down per container. The sample starts with
        // 2 at the top, 2 in sub and 1 in sub/deeper; all must end at 0. A container in the wrong
        // folder shows up twice, as a count left over and as one below zero.
        QMap<QString, int> per_folder;
        for (auto it = original.begin(); it != original.end(); ++it) {
            ++per_folder[QFileInfo(it.key()).path()];
        }
        for (auto it = encrypted.begin(); it != encrypted.end(); ++it) {
            if (it.key() == key_rel) {
                QCOMPARE(it.value(), with_key.value(key_rel));
                continue;
            }
            QVERIFY2(is_container_name(it.key()), qPrintable(it.key()));
            // No container may hold the plain text of a.txt; looking in all of them avoids having
            // to know which one it became.
            QVERIFY(!it.value().contains("hello, world"));
            --per_folder[QFileInfo(it.key()).path()];
        }
        for (int left : per_folder) {
            QCOMPARE(left, 0);
        }

        // Nothing is typed or loaded again: the password or key left in the window after the first
        // job must still serve for the second.
        ui->btn_decrypt->click();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Starting\u2026"));
        wait_until_idle();
        expect_report(QStringLiteral("Completed: 5 decrypted"),
                      QStringLiteral("Completed successfully. You can start another task."));
        // Comparing whole trees checks names, contents and the absence of leftovers in one step,
        // the empty file and the non-ASCII name included.
        QCOMPARE(snapshot(folder), with_key);
    }

    // A run log that is a FIFO (or anything but a file) is never opened in a way that could block:
    // the window goes on without a log file and the job completes.
    void run_log_that_is_a_fifo_is_left_alone() {
        const QString previous = QDir::currentPath();
        // The FIFO is placed in the working directory under the log's name, so the test moves
        // there for the length of the job.
        QVERIFY(QDir::setCurrent(tmp->path()));
        const QByteArray log_path =
            QFile::encodeName(QDir(tmp->path()).filePath(QStringLiteral("quillvane.log")));
        // Opening a FIFO for writing normally blocks until someone reads it. Nobody does here, so
        // a plain open would hang and the wait below would run into its limit.
        QCOMPARE(::mkfifo(log_path.constData(), 0600), 0);
        make_tree(folder, Tree{{"a.txt", "one"}});
        ui->folder_edit->setText(folder);
        type_small_params();
        ui->pw_edit->setText(QStringLiteral("right"));
        ui->cb_minlog->setChecked(true);
        ui->btn_encrypt->click();
        wait_until_idle();
        // Restored before the closing checks, because a failed one leaves the function at once and
        // the tests after it would run in a removed directory.
        QVERIFY(QDir::setCurrent(previous));
        expect_report(QStringLiteral("Completed: 1 encrypted"),
                      QStringLiteral("Completed successfully. You can start another task."));
        struct stat st {};
        // lstat looks at the entry without opening it. It must still be a FIFO, not a regular log
        // file put in its place.
        QCOMPARE(::lstat(log_path.constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    // Another password's containers fail one by one, each kept and listed with its reason; a password
    // that does not open the first container stops the job with nothing changed.
    void wrong_password_reports_errors() {
        const QDir root(folder);
        QVERIFY(root.mkpath(QStringLiteral("ours")) && root.mkpath(QStringLiteral("theirs")));
        make_tree(folder, Tree{{"ours/a.txt", "one"}, {"theirs/b.txt", "two"}, {"theirs/c.txt", "three"}});
        type_small_params();
        // Each subfolder is encrypted by a job of its own with its own password, which leaves one
        // tree that no single password can open completely.
        for (const auto& [sub, password, digit] :
             {std::tuple{"ours", "right", '0'}, {"theirs", "other", 'f'}}) {
            ui->folder_edit->setText(root.filePath(QString::fromLatin1(sub)));
            ui->pw_edit->setText(QString::fromLatin1(password));
            ui->btn_encrypt->click();
            wait_until_idle();
            // The selection takes containers in the order of their names: ours first.
            QDir dir(root.filePath(QString::fromLatin1(sub)));
            for (const QString& name : dir.entryList({QStringLiteral("*.enc")}, QDir::Files)) {
                // Replaces the first character of the name by 0 or f, so the container of "right"
                // sorts before those of "other". The first container decides whether the job goes
                // on at all, so the two halves of this test depend on that order.
                const QString renamed = QChar::fromLatin1(digit) + name.mid(1);
                // A name that already begins with the wanted character is left as it is, since
                // renaming a file to its own name fails.
                QVERIFY2(name == renamed || dir.rename(name, renamed), qPrintable(dir.filePath(name)));
            }
        }
        const Tree encrypted = snapshot(folder);
        ui->folder_edit->setText(folder);

        ui->pw_edit->setText(QStringLiteral("wrong"));
        ui->btn_decrypt->click();
        wait_until_idle();
        // "wrong" opens neither group, so the job stops at the first container, and the message
        // gives the name the file had before encryption. No file is counted as failed, so there is
        // no list to hover over either.
        expect_report(QStringLiteral("The password or key does not open a.txt. Nothing was changed."),
                      QStringLiteral("Completed with errors. See the status above."));
        QVERIFY(ui->op_label->tooltip_text().isEmpty());
        QCOMPARE(snapshot(folder), encrypted);

        // "right" opens the first container, so the job carries on and the two from theirs fail
        // singly without stopping it.
        ui->pw_edit->setText(QStringLiteral("right"));
        ui->btn_decrypt->click();
        wait_until_idle();
        // The verdict, then the reasons grouped; each file with its reason one hover away.
        expect_report(QStringLiteral("Completed: 1 decrypted \u00b7 2 failed"),
                      QStringLiteral("Completed with errors. See the status above. 2 \u00d7 "
                                     "Wrong password or key"));
        QCOMPARE(ui->byte_label->tooltip_text(),
                 QStringLiteral("Completed with errors. See the status above.\n2 \u00d7 Wrong "
                                "password or key"));
        const QString details = ui->op_label->tooltip_text();
        QVERIFY2(
            details.startsWith(QStringLiteral("Completed: 1 decrypted \u00b7 2 failed\n\nFailed files:\n")),
            qPrintable(details));
        // Two entries with the reason, and below each failing container by its full path: the
        // counts alone would not tell the user which files to try again with another password.
        QCOMPARE(details.count(QStringLiteral(" \u2014 Wrong password or key")), 2);
        for (auto it = encrypted.begin(); it != encrypted.end(); ++it) {
            if (it.key().startsWith(QStringLiteral("theirs/")) && it.key().endsWith(QStringLiteral(".enc"))) {
                QVERIFY2(details.contains(QDir(folder).filePath(it.key())), qPrintable(it.key()));
            }
        }
        // The expected tree is the encrypted one with the container in ours replaced by its plain
        // file. The failed containers stay in it, so the comparison proves that they were kept
        // byte for byte.
        Tree expected = encrypted;
        for (auto it = encrypted.begin(); it != encrypted.end(); ++it) {
            if (it.key().startsWith(QStringLiteral("ours/"))) {
                expected.remove(it.key());
            }
        }
        expected.insert(QStringLiteral("ours/a.txt"), "one");
        QCOMPARE(snapshot(folder), expected);

        // The next press that starts nothing clears the last job's report.
        ui->folder_edit->clear();
        // With the folder field empty this press is refused before any job, yet it must still
        // remove the old verdict and tooltip, which would otherwise seem to belong to it.
        ui->btn_decrypt->click();
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        QVERIFY(ui->op_label->tooltip_text().isEmpty());
    }

    // A second press while the thread runs is refused; Cancel then stops the job early without losing a
    // file: each is either untouched or a whole container.
    void second_press_and_cancel() {
        // Forty files, f00.bin to f39.bin, give the job enough work that Cancel arrives before its
        // end.
        Tree original;
        for (int i = 0; i < 40; ++i) {
            original.insert(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), random_bytes(4096));
        }
        make_tree(folder, original);
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        QVERIFY(ui->btn_cancel->isEnabled());

        w->start_encrypt();  // the buttons are locked; the check holds all the same
        QCOMPARE(ui->op_label->text(), QStringLiteral("A job is already running."));
        w->start_decrypt();
        QCOMPARE(ui->op_label->text(), QStringLiteral("A job is already running."));

        ui->btn_cancel->click();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Cancelling..."));
        wait_until_idle();
        // Only the start of the text is fixed, since how many files were finished when Cancel took
        // effect differs from run to run.
        QVERIFY2(ui->op_label->text().startsWith(QStringLiteral("Aborted: ")),
                 qPrintable(ui->op_label->text()));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("Operation aborted."));
        QCOMPARE(ui->total_bar->value(), 0);
        expect_idle_controls();

        // An original name must still have its original bytes, and any other entry must be a
        // container. As each input turns into one container, the two counts add up to 40; a lost
        // file would make the sum too small, a file left beside its container too large.
        const Tree after = snapshot(folder);
        int plain = 0;
        int containers = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (original.contains(it.key())) {
                QCOMPARE(it.value(), original.value(it.key()));
                ++plain;
            } else {
                QVERIFY2(is_container_name(it.key()), qPrintable(it.key()));
                ++containers;
            }
        }
        QCOMPARE(plain + containers, original.size());
        // At least one plain file has to remain, or the job ran to its end and nothing was
        // cancelled.
        QVERIFY(plain > 0);
    }

    // Cancel pressed while many small files run several at once: however many were published when it
    // arrived, the account says exactly that. The status line counts the outputs on disk as done and the
    // inputs left as not processed, and Details lists each of those by its path in the folder.
    void cancel_counts_match_the_tree_data() {
        // The early rows press Cancel soon after the first outputs appear and the midway rows well
        // into the run. Encryption and decryption each get both, because what counts as an output
        // and as an input swaps between them.
        QTest::addColumn<bool>("decrypt");
        QTest::addColumn<int>("cancel_at");  // outputs on disk when Cancel is pressed
        QTest::newRow("encrypt, early") << false << 3;
        QTest::newRow("encrypt, midway") << false << 150;
        QTest::newRow("decrypt, early") << true << 3;
        QTest::newRow("decrypt, midway") << true << 150;
    }

    void cancel_counts_match_the_tree() {
        QFETCH(bool, decrypt);
        QFETCH(int, cancel_at);
        const int files = 400;
        Tree original;
        for (int i = 0; i < files; ++i) {
            // Spreads 400 files over d0 to d7, 50 in each, with the number padded to three digits:
            // file 13 becomes d5/f013.bin. The folder in the path matters later, when the listed
            // rows are compared.
            original.insert(QStringLiteral("d%1/f%2.bin").arg(i % 8).arg(i, 3, 10, QLatin1Char('0')),
                            random_bytes(4096));
        }
        make_tree(folder, original);
        const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("k.key"));
        QVERIFY(write_file(key_path, QByteArray(32, 'k')));
        w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui->btn_load_key->click();
        QVERIFY(w->loaded_key);
        ui->folder_edit->setText(folder);
        // The decryption rows first need containers, made by a complete encryption with the same
        // key.
        if (decrypt) {
            ui->btn_encrypt->click();
            wait_until_idle();
            QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 400 encrypted"));
        }
        // Counts finished outputs by looking at the disk, independently of what the window
        // reports: original names when decrypting, container names when encrypting.
        const auto outputs = [&] {
            int n = 0;
            const Tree now = snapshot(folder);
            for (auto it = now.begin(); it != now.end(); ++it) {
                n += (decrypt ? original.contains(it.key()) : is_container_name(it.key())) ? 1 : 0;
            }
            return n;
        };
        (decrypt ? ui->btn_decrypt : ui->btn_encrypt)->click();
        // Stops waiting at the threshold or when the job ends, whichever comes first, so that a
        // job too quick to cancel fails with its own message below instead of at the timeout. More
        // outputs may appear before Cancel takes effect, so cancel_at is a lower mark, not the
        // expected count.
        QTRY_VERIFY_WITH_TIMEOUT(w->_thread.isNull() || outputs() >= cancel_at, JOB_TIMEOUT_MS);
        QVERIFY2(!w->_thread.isNull(), "the job ended before it could be cancelled");
        ui->btn_cancel->click();
        wait_until_idle();

        // What the disk holds now: published outputs, and inputs left as they were.
        const Tree after = snapshot(folder);
        QStringList left;
        int published = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (it.key().contains(QStringLiteral(".tmp_secure/"))) {
                continue;  // the job's lock, not a file of the user's
            }
            // An input still on disk was not processed; anything else is taken as its published
            // output. Every file must fall on one side, so the two sums have to make 400.
            if (decrypt ? is_container_name(it.key()) : original.contains(it.key())) {
                left << it.key();
            } else {
                ++published;
            }
        }
        QCOMPARE(published + left.size(), files);
        QVERIFY(!left.isEmpty());
        const QString counts = QStringLiteral("Aborted: %1 %2 \u00b7 %3 not processed")
                                   .arg(published)
                                   .arg(decrypt ? "decrypted" : "encrypted")
                                   .arg(left.size());
        const QString note =
            decrypt ? QStringLiteral(" (still encrypted)") : QStringLiteral(" (still readable)");
        const QString status = ui->op_label->text();
        // The note in brackets may be left out of the status line, but the counts before it must
        // match the disk exactly.
        QVERIFY2(status == counts + note || status == counts, qPrintable(status));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("Operation aborted."));
        QVERIFY(w->_report);
        // The stored account is checked as well as the text, because Details is filled from the
        // report and not from the status line.
        QCOMPARE(w->_report->account.done, published);
        QCOMPARE(w->_report->account.not_processed, static_cast<int>(left.size()));
        QStringList rows;
        for (const quillvane::ResultRow& row : w->_report->rows) {
            QCOMPARE(row.kind, quillvane::ResultKind::NotProcessed);
            QCOMPARE(row.reason, QStringLiteral("Not reached: the job was cancelled"));
            rows << row.name;
        }
        // The order of the rows is not part of the promise, only that the same paths appear, so
        // both lists are sorted first.
        rows.sort();
        left.sort();
        QCOMPARE(rows, left);
        auto* details = w->findChild<QPushButton*>(QStringLiteral("btn_details"));
        // The window is never shown in this test, so isVisible() would be false for any child;
        // isVisibleTo() asks whether the button would appear with its window.
        QVERIFY(details && details->isVisibleTo(w.get()));
    }

    // The previous job's thread has ended but its reports are still queued when the next job starts:
    // they must not drop the references of the new job, or closing would no longer wait for it.
    void late_reports_keep_the_next_job() {
        Tree files;
        for (int i = 0; i < 10; ++i) {
            files.insert(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), random_bytes(4096));
        }
        make_tree(folder, files);
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        // A QPointer turns null when the thread object is deleted, so the checks below can ask
        // about it without touching freed memory.
        QPointer<QThread> first = w->_thread;
        QVERIFY(first);
        first->quit();  // what the queued finished report would ask; no event is processed meanwhile
        // Blocks this thread without running its events, which sets up the case: the worker is
        // finished, but its reports still wait in the window's queue.
        QVERIFY(first->wait(JOB_TIMEOUT_MS));

        // Called directly because the first job's end has not reached the window yet: the controls
        // are still locked and a click on a disabled button does nothing. The start must see that
        // the old thread has finished and not refuse as if a job were running.
        w->start_decrypt();
        QPointer<QThread> second = w->_thread;
        QVERIFY(second && second != first);
        QApplication::processEvents();  // the first job's reports arrive now
        QVERIFY(first.isNull() || first->isFinished());
        // The second job may already be over by now, and then its references may rightly be gone.
        // Only while it runs must the window still point to it, since that reference is what
        // closing waits on.
        if (second->isRunning()) {
            QCOMPARE(w->_thread.data(), second.data());
            QVERIFY(!w->_worker.isNull() || second->isFinished());
        }
        wait_until_idle();
        // "Completed" and not "Aborted": the late reports of the first job must not have ended or
        // cancelled the second.
        QVERIFY(ui->op_label->text().startsWith(QStringLiteral("Completed: ")));
    }

    void cancel_without_worker_changes_nothing() {
        w->cancel_work();
        QCOMPARE(ui->op_label->text(), READY);
        // Cancel is disabled while idle, and a click would never arrive. Enabling it by hand tests
        // the slot behind it.
        ui->btn_cancel->setEnabled(true);
        ui->btn_cancel->click();
        QCOMPARE(ui->op_label->text(), READY);
    }

    // A key and hidden metadata already disable some controls before the job. These rows make sure
    // that the end of a job restores that state and does not simply enable everything.
    void controls_locked_while_running_data() {
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("hide");
        QTest::newRow("password") << false << false;
        QTest::newRow("key loaded") << true << false;
        QTest::newRow("hidden metadata") << false << true;
    }

    void controls_locked_while_running() {
        QFETCH(bool, key);
        QFETCH(bool, hide);
        make_tree(folder, Tree{{"a.txt", "a"}, {"b.txt", "b"}});
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        if (key) {
            const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("k.key"));
            QVERIFY(write_file(key_path, QByteArray(32, 'k')));
            w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
                return key_path;
            };
            ui->btn_load_key->click();
        }
        ui->cb_hide_meta->setChecked(hide);
        ui->btn_encrypt->click();
        // No event runs between the press and this loop, so even a job that is over at once cannot
        // have unlocked the controls yet: the lock must be in place when click() returns.
        for (QWidget* c : locked_controls(*w)) {
            QVERIFY2(!c->isEnabled(), qPrintable(c->metaObject()->className()));
        }
        QVERIFY(ui->btn_cancel->isEnabled());
        // The window must stay usable during a job: it can be minimised and closed, and bars and
        // labels are not greyed out. The casts give the list a single pointer type.
        for (QWidget* c : {static_cast<QWidget*>(ui->btn_min), static_cast<QWidget*>(ui->btn_close),
                           static_cast<QWidget*>(ui->total_bar), static_cast<QWidget*>(ui->byte_bar),
                           static_cast<QWidget*>(ui->op_label), static_cast<QWidget*>(ui->byte_label)}) {
            QVERIFY(c->isEnabled());
        }
        QCOMPARE(ui->total_bar->value(), 0);
        wait_until_idle();
        expect_idle_controls();
        // States the three exceptions again from the row's own flags, so that they do not rest
        // only on the window's state, which expect_idle_controls() reads.
        QCOMPARE(ui->pw_edit->isEnabled(), !key);
        QCOMPARE(ui->cb_derive_once->isEnabled(), !key);
        QCOMPARE(ui->filter_edit->isEnabled(), !hide);
    }

    void closing_while_running_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("close") << false;
        QTest::newRow("destroy") << true;
    }

    // Closing while a job runs cancels it and keeps the window open and responsive until the job's
    // thread has ended, then the window closes by itself; destroying it cancels and waits. No thread is
    // left running and no file is lost or half-written.
    void closing_while_running() {
        QFETCH(bool, destroy);
        Tree original;
        for (int i = 0; i < 30; ++i) {
            original.insert(QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0')), random_bytes(8192));
        }
        make_tree(folder, original);
        // Closing can only be observed on a visible window, as the test follows isVisible() to see
        // when it goes.
        w->show();
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(QStringLiteral("pw"));
        type_small_params();
        ui->btn_encrypt->click();
        QPointer<QThread> thread = w->_thread;
        QVERIFY(thread && thread->isRunning());
        if (destroy) {
            // The destructor has to cancel, wait and delete the thread before it returns. A
            // QThread destroyed while it still runs would bring the whole program down.
            w.reset();
            QVERIFY(thread.isNull());
        } else {
            // close() returns false when the window turns the request down. It must do so at once
            // rather than block until the worker stops, so the label can show that cancelling is
            // under way.
            QVERIFY(!w->close());
            QVERIFY(w->isVisible());
            QCOMPARE(ui->op_label->text(), QStringLiteral("Cancelling..."));
            // A second request while waiting changes nothing.
            QVERIFY(!w->close());
            QVERIFY(w->isVisible());
            // Nothing calls close() again here. The window has to remember the request and act on
            // it once the worker's end arrives, which QTRY makes possible by running events.
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), JOB_TIMEOUT_MS);
            QVERIFY(w->_thread.isNull());
            QVERIFY(thread.isNull() || thread->isFinished());
            // Closing only hides the window, so its widgets can still be read afterwards.
            QVERIFY(ui->op_label->text().startsWith(QStringLiteral("Aborted: ")));
        }
        const Tree after = snapshot(folder);
        int kept = 0;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (original.contains(it.key())) {
                QCOMPARE(it.value(), original.value(it.key()));
            } else {
                QVERIFY2(is_container_name(it.key()), qPrintable(it.key()));
            }
            ++kept;
        }
        // Each of the 30 inputs must be there once, as itself or as a container. The same check
        // serves both rows, because destroying the window may leave no more behind than closing
        // it.
        QCOMPARE(kept, original.size());
    }

    // Up to and including 2097152 bytes a file is small: the bar has a maximum of 1 and jumps from
    // 0% to 100%. Above that the bar counts percent. Half of a 2 MiB file therefore still reads 0
    // B, while one byte more in size makes the same progress read 1.00 MiB and 49%.
    void file_bar_data() {
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("processed");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bar_text");
        QTest::newRow("small at the threshold, not done")
            << quint64{2097152} << quint64{0} << 1 << 0 << "File progress: 0 B / 2.00 MiB (0%)"
            << "0%";
        QTest::newRow("small at the threshold, part done")
            << quint64{2097152} << quint64{1048576} << 1 << 0 << "File progress: 0 B / 2.00 MiB (0%)"
            << "0%";
        QTest::newRow("small at the threshold, done")
            << quint64{2097152} << quint64{2097152} << 1 << 1 << "File progress: 2.00 MiB / 2.00 MiB (100%)"
            << "100%";
        // 1048576 x 100 / 2097153 is just under 50 and is cut to 49, although the label shows both
        // sizes rounded, as 1.00 and 2.00 MiB.
        QTest::newRow("one byte above is large")
            << quint64{2097153} << quint64{1048576} << 100 << 49 << "File progress: 1.00 MiB / 2.00 MiB (49%)"
            << "49%";
        QTest::newRow("large half done") << quint64{10485760} << quint64{5242880} << 100 << 50
                                         << "File progress: 5.00 MiB / 10.00 MiB (50%)"
                                         << "50%";
        // More bytes than the total are limited to it, in the label as well as in the bar.
        QTest::newRow("large beyond its total") << quint64{10485760} << quint64{20000000} << 100 << 100
                                                << "File progress: 10.00 MiB / 10.00 MiB (100%)"
                                                << "100%";
        QTest::newRow("2 TiB") << quint64{2199023255552} << quint64{1099511627776} << 100 << 50
                               << "File progress: 1.00 TiB / 2.00 TiB (50%)"
                               << "50%";
        // With nothing to do an empty file counts as done: 0 of 0 is 100% here, whereas the total
        // bar shows 0 for 0 of 0.
        QTest::newRow("empty file") << quint64{0} << quint64{0} << 1 << 1 << "File progress: 0 B / 0 B (100%)"
                                    << "100%";
    }

    void file_bar() {
        QFETCH(quint64, total);
        QFETCH(quint64, processed);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, label);
        QFETCH(QString, bar_text);
        // The handlers are called in the order of a real job: the start clears the display, a name
        // opens a file, and the first byte report with a size decides its mode.
        w->_on_job_started(1);
        w->_on_job_progress(0, 1, QStringLiteral("f.bin"));
        w->_on_byte_progress(processed, total);
        QCOMPARE(ui->byte_bar->minimum(), 0);
        QCOMPARE(ui->byte_bar->maximum(), maximum);
        QCOMPARE(ui->byte_bar->value(), value);
        QCOMPARE(ui->byte_label->text(), label);
        QCOMPARE(ui->byte_bar->text(), bar_text);
        // A total of 0 says nothing about the size, so it must leave the mode open; otherwise the
        // threshold itself belongs to the small files.
        const SmallFileMode mode = total == 0                  ? SmallFileMode::Undecided
                                   : total <= quint64{2097152} ? SmallFileMode::Small
                                                               : SmallFileMode::Large;
        QVERIFY(w->_small_file_mode == mode);
    }

    // The mode is decided once per file; only a different name starts a new file.
    void file_mode_holds_until_a_new_name() {
        w->_on_job_started(3);
        w->_on_job_progress(0, 3, QStringLiteral("same.txt"));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        w->_on_byte_progress(0, 1048576);
        QVERIFY(w->_small_file_mode == SmallFileMode::Small);

        // A later total does not change the decision.
        w->_on_byte_progress(5242880, 10485760);
        // The sizes follow the new total, but the file is still treated as small: at 5 of 10 MiB
        // the label stays at 0 B and the maximum at 1. Deciding again in mid-file would make the
        // bar change its scale while it moves.
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: 0 B / 10.00 MiB (0%)"));
        QCOMPARE(ui->byte_bar->maximum(), 1);

        // The same name from another folder is not a new file.
        w->_on_job_progress(1, 3, QStringLiteral("same.txt"));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: 0 B / 10.00 MiB (0%)"));
        QVERIFY(w->_small_file_mode == SmallFileMode::Small);
        // The total bar and the status line do move on, 1 of 3 being 33, although the file display
        // treats the repeated name as the same file.
        QCOMPARE(ui->total_bar->value(), 33);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Processing: same.txt"));

        // An empty file leaves the decision open.
        w->_on_job_progress(1, 3, QStringLiteral("empty"));
        // A report of 0 of 0 must not settle the mode; the next one, with 10 MiB, does and makes
        // it Large.
        w->_on_byte_progress(0, 0);
        QVERIFY(w->_small_file_mode == SmallFileMode::Undecided);
        w->_on_byte_progress(0, 10485760);
        QVERIFY(w->_small_file_mode == SmallFileMode::Large);

        w->_on_job_progress(2, 3, QStringLiteral("other.txt"));
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        // The new name puts the bar back on its 0 to 100 scale before the size of the file is
        // known.
        QCOMPARE(ui->byte_bar->maximum(), 100);
        QCOMPARE(ui->byte_bar->value(), 0);
        QVERIFY(w->_small_file_mode == SmallFileMode::Undecided);
        QCOMPARE(*w->_last_name, QStringLiteral("other.txt"));
        QCOMPARE(ui->total_bar->value(), 66);

        // A new job starts from a clean display.
        w->_on_byte_progress(1, 2);
        w->_on_job_started(7);
        QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
        QVERIFY(w->_small_file_mode == SmallFileMode::Undecided);
        // Were the name kept, a new job whose first file has the same name would take it for the
        // old one and skip the reset.
        QVERIFY(!w->_last_name);
        QCOMPARE(ui->total_bar->value(), 0);
    }

    // The same rounding as in total_percent, seen through the widget: 2 of 3 is 66, not 67, and a
    // total of 0 shows 0.
    void total_bar_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("1 of 3") << 1 << 3 << 33;
        QTest::newRow("2 of 3") << 2 << 3 << 66;
        QTest::newRow("29 of 100") << 29 << 100 << 29;
        QTest::newRow("3 of 3") << 3 << 3 << 100;
        QTest::newRow("no total") << 0 << 0 << 0;
    }

    void total_bar() {
        QFETCH(int, current);
        QFETCH(int, total);
        QFETCH(int, percent);
        w->_on_job_progress(current, total, QStringLiteral("x"));
        QCOMPARE(ui->total_bar->value(), percent);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Processing: x"));
    }

    // Every entry a key-file encryption leaves alone is counted and listed: a hard link pair, a link and
    // a FIFO beside one plain file; with backups, the plaintext copies show as a row of their own.
    void account_lists_every_entry_data() {
        QTest::addColumn<bool>("backup");
        QTest::newRow("no backup") << false;
        QTest::newRow("backup") << true;
    }

    void account_lists_every_entry() {
        QFETCH(bool, backup);
        make_tree(folder, Tree{{"plain.txt", "plain"}, {"pair/a.txt", "linked"}});
        const QDir root(folder);
        // Both names of a hard link pair are skipped, not just the second. With the symbolic link
        // and the FIFO that makes the four skipped entries expected below, beside the one
        // encrypted file.
        QCOMPARE(::link(QFile::encodeName(root.filePath(QStringLiteral("pair/a.txt"))).constData(),
                        QFile::encodeName(root.filePath(QStringLiteral("pair/b.txt"))).constData()),
                 0);
        QCOMPARE(
            ::symlink("plain.txt", QFile::encodeName(root.filePath(QStringLiteral("link.txt"))).constData()),
            0);
        QCOMPARE(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
        // The key is saved outside the folder here; inside it would be one more skipped entry.
        const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("job.key"));
        w->dialogs.save_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui->btn_gen_key->click();
        QVERIFY(w->loaded_key);
        ui->folder_edit->setText(folder);
        ui->cb_backup->setChecked(backup);
        // Backups leave plain copies on disk, and the tooltip has to say so before the user
        // chooses them.
        QVERIFY(ui->cb_backup->toolTip().contains(QStringLiteral("unencrypted")));

        ui->btn_encrypt->click();
        wait_until_idle();
        const QString status = ui->op_label->text();
        QVERIFY2(status == QStringLiteral("Completed: 1 encrypted \u00b7 4 skipped (still readable)") ||
                     status == QStringLiteral("Completed: 1 encrypted \u00b7 4 skipped"),
                 qPrintable(status));
        QCOMPARE(ui->byte_label->text(),
                 QStringLiteral("Completed successfully. You can start another task."));

        // The button beside the status line, reachable by keyboard, opens every row.
        auto* details = w->findChild<QPushButton*>(QStringLiteral("btn_details"));
        QVERIFY(details && details->isVisibleTo(w.get()) && details->isEnabled());
        // The tooltip on the status line needs a mouse, so the button must take keyboard focus and
        // carry a name for screen readers.
        QVERIFY(details->focusPolicy() & Qt::TabFocus);
        QVERIFY(!details->accessibleName().isEmpty());
        details->click();
        QTRY_VERIFY(w->_results);
        auto* table = w->_results->findChild<QTableView*>(QStringLiteral("results_table"));
        QVERIFY(table);
        QStringList rows;
        // Joins three columns of each row into one string, so that a wrong reason on the right
        // file fails as clearly as a missing row.
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            QStringList fields;
            for (int c : {quillvane::ResultsModel::NAME, quillvane::ResultsModel::WHAT,
                          quillvane::ResultsModel::REASON}) {
                fields << table->model()->index(r, c).data().toString();
            }
            rows << fields.join(QLatin1Char('|'));
        }
        rows.sort();
        QStringList expected = {
            QStringLiteral("link.txt|Skipped|Link or junction: never followed"),
            QStringLiteral("pair/a.txt|Skipped|Hard link: the file has more than one name"),
            QStringLiteral("pair/b.txt|Skipped|Hard link: the file has more than one name"),
            QStringLiteral("pipe|Skipped|Not a regular file (pipe, socket or device)"),
        };
        if (backup) {
            // One copy, because only plain.txt was encrypted. It is a warning of its own and does
            // not count among the skipped files, so the status is the same in both rows of this
            // test.
            expected << QStringLiteral("backup/|Warning|backup keeps 1 unencrypted copy in backup/");
            expected.sort();
        }
        QCOMPARE(rows, expected);
        // scripts/screenshot_account.sh asks for pictures of the window and of its details.
        if (const QString shots = qEnvironmentVariable("QUILLVANE_SCREENSHOT_DIR");
            !shots.isEmpty() && backup) {
            // Pictures are taken only when the variable is set, and only in the backup row, whose
            // table has the most rows. The short wait leaves time for painting before the grab.
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QTest::qWait(300);
            QVERIFY(w->grab().save(QDir(shots).filePath(QStringLiteral("window_account.png"))));
            QVERIFY(
                w->_results->grab().save(QDir(shots).filePath(QStringLiteral("window_account_details.png"))));
        }
        w->_results->close();
        // The reference has to clear after closing, or the next press on Details would work with a
        // dialog that is gone.
        QTRY_VERIFY(!w->_results);

        // The status line has moved on when Details opens again; Details keeps the job's own line.
        w->dialogs.open_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        // Loading a key overwrites the status line, which separates the two sources: the summary
        // must come from the stored report.
        ui->btn_load_key->click();
        QVERIFY(w->loaded_key);
        QVERIFY(ui->op_label->text().startsWith(QStringLiteral("Key loaded")));
        details->click();
        QTRY_VERIFY(w->_results);
        auto* summary = w->_results->findChild<QLabel*>(QStringLiteral("results_summary"));
        QVERIFY(summary);
        // Unlike the status line above, which may leave out the note, the summary must carry the
        // full text.
        QCOMPARE(summary->text(), QStringLiteral("Completed: 1 encrypted \u00b7 4 skipped (still readable)"));
        w->_results->close();
        QTRY_VERIFY(!w->_results);

        // A plain job after it has nothing to list: the button goes.
        make_tree(folder, Tree{{"more.txt", "more"}});
        ::unlink(QFile::encodeName(root.filePath(QStringLiteral("pipe"))).constData());
        ::unlink(QFile::encodeName(root.filePath(QStringLiteral("link.txt"))).constData());
        QVERIFY(QDir(root.filePath(QStringLiteral("pair"))).removeRecursively());
        // Also succeeds in the row without a backup: removing a folder that does not exist counts
        // as success in Qt.
        QVERIFY(QDir(root.filePath(QStringLiteral("backup"))).removeRecursively());
        ui->cb_backup->setChecked(false);
        ui->btn_encrypt->click();
        wait_until_idle();
        // The container left by the first job is still in the folder, and it is neither encrypted
        // again nor counted as skipped.
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 1 encrypted"));
        // The report of the earlier job must not stay reachable once a later job has nothing to
        // list.
        QVERIFY(!details->isVisibleTo(w.get()));
    }

    // Cancelling outranks errors: 2 done and 1 failed still reads as aborted. The log is mentioned
    // only when there are errors and logging is on. No success but one error is a failure, while
    // zero of both means that no files were processed.
    void finished_reports_data() {
        QTest::addColumn<int>("ok");
        QTest::addColumn<int>("err");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("logging");
        QTest::newRow("cancelled") << 2 << 1 << true << "Aborted: 2 encrypted \u00b7 1 failed"
                                   << "Operation aborted." << false;
        QTest::newRow("errors, no log") << 3 << 2 << false << "Completed: 3 encrypted \u00b7 2 failed"
                                        << "Completed with errors. See the status above." << false;
        QTest::newRow("errors, logged")
            << 3 << 2 << false << "Completed: 3 encrypted \u00b7 2 failed"
            << "Completed with errors. Check the log or the status above." << true;
        QTest::newRow("whole batch failed") << 0 << 1 << false << "Completed: 0 encrypted \u00b7 1 failed"
                                            << "Completed with errors. See the status above." << false;
        QTest::newRow("success") << 4 << 0 << false << "Completed: 4 encrypted"
                                 << "Completed successfully. You can start another task." << false;
        QTest::newRow("nothing done") << 0 << 0 << false << "Completed: 0 encrypted"
                                      << "No files processed." << false;
    }

    void finished_reports() {
        QFETCH(int, ok);
        QFETCH(int, err);
        QFETCH(bool, cancelled);
        QFETCH(QString, status);
        QFETCH(QString, verdict);
        QFETCH(bool, logging);
        ui->cb_minlog->setChecked(logging);
        // Puts the window into the state of a running job by hand: controls locked, Cancel
        // enabled, both bars in use, a name remembered and a large file begun. Without this the
        // checks below would pass on an untouched window.
        w->_set_controls_enabled(false);
        ui->btn_cancel->setEnabled(true);
        w->_on_job_progress(1, 3, QStringLiteral("x"));
        w->_on_byte_progress(1, 10485760);
        // The finish handler alone has to undo all of that, with no worker or thread present.
        w->_on_job_finished(ok, err, cancelled);
        expect_report(status, verdict);
        expect_idle_controls();
    }
};

// Widgets need a full application object, so this file cannot use the core-only main that suffices
// for tests of plain functions.
QTEST_MAIN(JobControlTest)
#include "job_control_test.moc"
