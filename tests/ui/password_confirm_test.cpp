// The second asking of the password before an encryption: the window's side through the dialog seam,
// with real jobs over real folders, and the dialog itself driven by keys without a modal loop.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

#include "tests/ui/window_files.h"
#include "tests/ui/window_widgets.h"
#include "ui/password_confirm.h"
#include "ui/window.h"

using quillvane::PasswordConfirmDialog;
using quillvane::PasswordMatcher;
using quillvane::SecretBytes;
using quillvane::Window;
using quillvane::test::snapshot;
using quillvane::test::write_file;

namespace {

// The longest a test waits for one job, in milliseconds: 300000 is five minutes. The wait ends as
// soon as the job does, so the figure matters only when a job hangs.
constexpr int JOB_TIMEOUT_MS = 300000;

}  // namespace

class PasswordConfirmTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Points into w and is not reset with it in cleanup(), so it must not be used again until
    // init() has replaced it.
    std::unique_ptr<quillvane::test::WindowWidgets> ui;  // w's widgets, by their object names
    std::unique_ptr<QTemporaryDir> tmp;
    QString folder;
    // What the stand-in for the dialog types, in turn; and what it saw.
    QStringList typed_answers;
    bool give_up = false;
    int asked = 0;
    // Starts at -1, which no real count equals, so a check of it cannot pass when nothing asked.
    int asked_count = -1;
    QWidget* asked_parent = nullptr;
    QList<bool> verdicts;

    // Keeps the event loop turning while it waits, which the job's queued signals need to reach
    // the window. On a timeout the macro returns from this helper alone: the test is marked
    // failed, but its caller goes on.
    void wait_until_idle() { QTRY_VERIFY_WITH_TIMEOUT(w->_thread.isNull(), JOB_TIMEOUT_MS); }

    // Only fills in the fields; the test presses the button itself, so the same entries serve
    // encryption and decryption.
    void start(const QString& password) {
        ui->folder_edit->setText(folder);
        ui->pw_edit->setText(password);
        ui->a_t_edit->setText(QStringLiteral("1"));
        ui->a_m_edit->setText(QStringLiteral("32768"));
        ui->a_p_edit->setText(QStringLiteral("1"));
    }

  private slots:
    // dialog_by_keyboard() closes the only visible window partway through, which by default would
    // tell the application to quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Runs before each test function and again before each data row, so no row sees files or
    // answers left by another.
    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // A subfolder, so that a test can put a key file beside the job's files without it
        // becoming one of them.
        folder = QDir(tmp->path()).filePath(QStringLiteral("job"));
        QVERIFY(QDir().mkpath(folder));
        // Three files give the count of 3 that the dialog and the final status must show. Each
        // holds its own name, so no two have the same content.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            QVERIFY(write_file(QDir(folder).filePath(QString::fromLatin1(name)), name));
        }
        w = std::make_unique<Window>();
        ui = std::make_unique<quillvane::test::WindowWidgets>(*w);
        typed_answers.clear();
        verdicts.clear();
        give_up = false;
        asked = 0;
        asked_count = -1;
        // Types each answer until one matches, as a user at the real dialog would; gives up at the end.
        w->dialogs.confirm_password = [this](QWidget* parent, int count, const PasswordMatcher& matches) {
            ++asked;
            asked_count = count;
            asked_parent = parent;
            for (const QString& a : typed_answers) {
                const bool same = matches(quillvane::password_bytes(a));
                // Recorded before the return, so the list also holds the comparison that matched.
                verdicts << same;
                if (same) {
                    return !give_up;
                }
            }
            // Reached when no answer matched, and also when typed_answers is empty: a test that
            // sets no answers gets a refusal.
            return false;
        };
    }

    void cleanup() {
        // The window goes before the folder it was working on; resetting tmp then deletes the
        // folder with everything in it.
        w.reset();
        tmp.reset();
    }

    void confirmation_data() {
        // seen holds one verdict for each answer tried, up to the first match: "s3cret pv" then
        // "s3cret pw" gives false, true.
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QList<bool>>("seen");
        QTest::addColumn<bool>("runs");
        QTest::newRow("the same at once") << QStringList{"s3cret pw"} << QList<bool>{true} << true;
        QTest::newRow("a mismatch, then the same")
            << QStringList{"s3cret pv", "s3cret pw"} << QList<bool>{false, true} << true;
        // The trailing space in "s3cret pw " must count, so the text may not be trimmed before it
        // is compared.
        QTest::newRow("a prefix and a longer text do not match")
            << QStringList{"s3cret", "s3cret pw ", ""} << QList<bool>{false, false, false} << false;
        QTest::newRow("letter case counts") << QStringList{"S3CRET PW"} << QList<bool>{false} << false;
    }

    // A matching copy starts the job with that password; without one nothing starts and nothing changes.
    void confirmation() {
        QFETCH(QStringList, typed);
        QFETCH(QList<bool>, seen);
        QFETCH(bool, runs);
        typed_answers = typed;
        const auto before = snapshot(folder);
        start(QStringLiteral("s3cret pw"));
        ui->btn_encrypt->click();
        QCOMPARE(asked, 1);
        QCOMPARE(asked_count, 3);
        QCOMPARE(asked_parent, static_cast<QWidget*>(w.get()));
        QCOMPARE(verdicts, seen);
        // Refused: the window must be ready for another try, with no thread, Encrypt enabled and
        // Cancel disabled.
        if (!runs) {
            QCOMPARE(ui->op_label->text(), QStringLiteral("Encryption cancelled: password not confirmed."));
            QVERIFY(w->_thread.isNull());
            QVERIFY(ui->btn_encrypt->isEnabled());
            QVERIFY(!ui->btn_cancel->isEnabled());
            QCOMPARE(ui->byte_label->text(), QStringLiteral("File progress: \u2014"));
            QCOMPARE(snapshot(folder), before);
            return;
        }
        // Still the first text, because the job's signals are queued and the event loop has not
        // run since the click.
        QCOMPARE(ui->op_label->text(), QStringLiteral("Starting\u2026"));
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 3 encrypted"));
        // The job used that password: decrypting with it gives the files back.
        ui->btn_decrypt->click();
        QCOMPARE(asked, 1);
        wait_until_idle();
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 3 decrypted"));
        QCOMPARE(snapshot(folder), before);
    }

    // Cancel in the dialog: nothing on disk changes and the window is as it was.
    void cancel_changes_nothing() {
        give_up = true;
        typed_answers = {QStringLiteral("pw")};
        const auto before = snapshot(folder);
        start(QStringLiteral("pw"));
        ui->btn_encrypt->click();
        QCOMPARE(asked, 1);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Encryption cancelled: password not confirmed."));
        QVERIFY(w->_thread.isNull());
        QVERIFY(ui->folder_edit->isEnabled());
        QCOMPARE(ui->pw_edit->text(), QStringLiteral("pw"));
        // Gives a job started by mistake time to touch the disk before the folder is compared.
        QTest::qWait(50);
        QCOMPARE(snapshot(folder), before);
    }

    // Decryption, and encryption with a key file, never ask.
    void never_asked_without_a_password_to_confirm() {
        typed_answers = {QStringLiteral("pw")};
        start(QStringLiteral("pw"));
        ui->btn_decrypt->click();  // nothing to decrypt yet: only the start of a job runs, without asking
        wait_until_idle();
        QCOMPARE(asked, 0);
        ui->btn_encrypt->click();
        wait_until_idle();
        QCOMPARE(asked, 1);
        ui->btn_decrypt->click();
        wait_until_idle();
        QCOMPARE(asked, 1);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 3 decrypted"));

        const QString key_path = QDir(tmp->path()).filePath(QStringLiteral("k.key"));
        // Answers the question of where to save the new key, so no file dialog opens.
        w->dialogs.save_file = [key_path](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui->btn_gen_key->click();
        QVERIFY(w->loaded_key);
        ui->btn_encrypt->click();
        wait_until_idle();
        ui->btn_decrypt->click();
        wait_until_idle();
        // Still 1 from the password encryption above: neither the key file's encryption nor its
        // decryption has asked.
        QCOMPARE(asked, 1);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Completed: 3 decrypted"));
    }

    // The dialog itself: its texts, a mismatch that keeps it open with the field cleared, Show, Enter and
    // Escape; the field is empty whenever it closes.
    void dialog_by_keyboard() {
        int compared = 0;
        // Declared before the dialog, as is compared, because the matcher refers to both and must
        // not outlive them.
        const SecretBytes expected(std::string_view("right one"));
        PasswordConfirmDialog dialog(nullptr, 12, [&](const SecretBytes& typed) {
            ++compared;
            return typed.view() == expected.view();
        });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirm password"));
        QCOMPARE(dialog.prompt_label->text(),
                 QStringLiteral("Enter the password again to encrypt 12 files:"));
        QCOMPARE(dialog.btn_confirm->text(), QStringLiteral("Encrypt"));
        QCOMPARE(dialog.btn_cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(dialog.field->echoMode(), QLineEdit::Password);
        QVERIFY(dialog.error_label->text().isEmpty());
        // open() returns at once where exec() would block, so the test can go on to send keys.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QTest::keyClicks(dialog.field, QStringLiteral("right on"));
        QTest::keyClick(dialog.field, Qt::Key_Return);
        QCOMPARE(compared, 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.error_label->text(), QStringLiteral("The passwords do not match."));
        QVERIFY(dialog.field->text().isEmpty());
        // Undo could bring the cleared password back, so the field's history must be gone as well.
        QVERIFY(!dialog.field->isUndoAvailable());

        dialog.btn_show->click();
        QCOMPARE(dialog.field->echoMode(), QLineEdit::Normal);
        QCOMPARE(dialog.btn_show->text(), QStringLiteral("Hide"));
        dialog.btn_show->click();
        QCOMPARE(dialog.field->echoMode(), QLineEdit::Password);

        QTest::keyClicks(dialog.field, QStringLiteral("right one"));
        // Key_Enter is the keypad's key, Key_Return above the main one; both must confirm.
        QTest::keyClick(dialog.field, Qt::Key_Enter);
        QCOMPARE(compared, 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
        QVERIFY(dialog.field->text().isEmpty());

        dialog.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(dialog.field, QStringLiteral("right one"));
        QTest::keyClick(dialog.field, Qt::Key_Escape);
        // Escape closes without comparing, even though the field held the right password.
        QCOMPARE(compared, 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), static_cast<int>(QDialog::Rejected));
        QVERIFY(dialog.field->text().isEmpty());
    }
};

// Makes a full QApplication, which widgets need.
QTEST_MAIN(PasswordConfirmTest)
#include "password_confirm_test.moc"
