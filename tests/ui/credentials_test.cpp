// The window's folder, password, key-file and parameter handlers, with real files in a temporary
// folder; the file dialogs answer through the window's dialog seam.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "tests/ui/window_widgets.h"
#include "ui/window.h"

using quillvane::Window;

namespace {

QByteArray bytes_of(int n, char fill) {
    return QByteArray(n, fill);
}

// Opening for writing empties an existing file. The QFile closes and flushes when it goes out of
// scope, so the content is on disk before the window is asked to read it.
bool write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A file that cannot be opened gives the same empty array as an empty one, so callers compare
// against content or a size that is not empty.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Requires a loaded key, which expect_key_mode verifies first. The bytes are copied, so the result
// stays valid when the window later replaces or drops its key.
QByteArray key_bytes(const Window& w) {
    const auto span = w.loaded_key->span();
    return QByteArray(reinterpret_cast<const char*>(span.data()), static_cast<qsizetype>(span.size()));
}

// One dialog call as the window made it.
struct DialogCall {
    QString title;
    // Where the dialog opens: a folder for choosing a folder, empty for loading a key, and a
    // suggested file name for saving one.
    QString start;
    // Stays empty for the folder dialog, whose callback receives no filter.
    QString filter;
};

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row where a function
// ending in _data supplies rows, so no window or file carries over. The helpers stand outside the
// private slots because Qt Test would run them as tests there.
class CredentialsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Window> w;
    // Points into w's widget tree, so it has to be rebuilt whenever w is; init does this right
    // after creating the window.
    std::unique_ptr<quillvane::test::WindowWidgets> ui;  // w's widgets, by their object names
    // Deletes the folder and its content when destroyed.
    std::unique_ptr<QTemporaryDir> tmp;
    QList<DialogCall> calls;
    // Read when a dialog is called and kept afterwards, so one value serves several clicks until a
    // test changes it.
    QString answer;  // what the next dialog returns; empty: the user cancels

    // Builds the path without creating anything; a name may contain a folder part that does not
    // exist.
    QString in_tmp(const QString& name) const { return QDir(tmp->path()).filePath(name); }

    // A failed check returns from this helper alone: the test is marked as failed, but the caller
    // carries on with its next statement. The same holds for expect_key_mode.
    void expect_password_mode(const QString& password_text) {
        QVERIFY(!w->loaded_key);
        QVERIFY(!w->loaded_key_path);
        QVERIFY(ui->key_path_edit->text().isEmpty());
        QVERIFY(ui->pw_edit->isEnabled());
        QVERIFY(ui->cb_derive_once->isEnabled());
        QCOMPARE(ui->pw_edit->text(), password_text);
    }

    // Takes the path with forward slashes, as in_tmp makes it. The window stores it in that form
    // but shows it with native separators, hence the two comparisons.
    void expect_key_mode(const QString& path, const QByteArray& key) {
        QVERIFY(w->loaded_key);
        QCOMPARE(key_bytes(*w), key);
        QVERIFY(w->loaded_key_path);
        QCOMPARE(QString::fromStdString(w->loaded_key_path->string()), path);
        QCOMPARE(ui->key_path_edit->text(), QDir::toNativeSeparators(path));
        QVERIFY(!ui->pw_edit->isEnabled());
        // A key file needs no derivation.
        QVERIFY(!ui->cb_derive_once->isEnabled());
        // With a key loaded the meter describes the key, whatever text the disabled password field
        // still holds.
        QCOMPARE(ui->str_bar->value(), 100);
        QCOMPARE(ui->bits_label->text(), QStringLiteral("Entropy: 32-byte key (100%)"));
    }

  private slots:
    // Windows come and go between tests while one application object serves them all, so closing
    // the last window must not make it quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void init() {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        w = std::make_unique<Window>();
        ui = std::make_unique<quillvane::test::WindowWidgets>(*w);
        calls.clear();
        answer.clear();
        // Captures the fixture, not the current answer, so a test can set the answer after init
        // and the next dialog call sees it.
        auto record = [this](const QString& title, const QString& start, const QString& filter) {
            calls.append({title, start, filter});
            return answer;
        };
        // The callbacks outlive init, so they hold their own copy of the local record; a reference
        // to it would dangle by the first click.
        w->dialogs.existing_directory = [record](QWidget*, const QString& title, const QString& dir) {
            return record(title, dir, QString());
        };
        w->dialogs.open_file = [record](QWidget*, const QString& title, const QString& dir,
                                        const QString& f) { return record(title, dir, f); };
        w->dialogs.save_file = [record](QWidget*, const QString& title, const QString& dir,
                                        const QString& f) { return record(title, dir, f); };
    }

    // Also runs after a failed test. The window goes first, so the folder is not removed while a
    // window that may refer to files in it still exists.
    void cleanup() {
        w.reset();
        tmp.reset();
    }

    void choose_folder_fills_the_field() {
        answer = tmp->path();
        ui->btn_browse->click();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].title, QStringLiteral("Choose Folder"));
        // The folder field of a new window gives no starting point, and the dialog opens in the
        // current directory.
        QCOMPARE(calls[0].start, QDir::currentPath());
        QCOMPARE(ui->folder_edit->text(), tmp->path());
        QCOMPARE(ui->op_label->text(), QStringLiteral("Selected folder: ") + tmp->path());

        // A cancelled dialog changes nothing.
        answer.clear();
        // A marker in the status line: if the cancelled dialog wrote any message, the marker would
        // be gone.
        w->info(QStringLiteral("before"));
        ui->btn_browse->click();
        QCOMPARE(ui->folder_edit->text(), tmp->path());
        QCOMPARE(ui->op_label->text(), QStringLiteral("before"));
    }

    // The button's text names what the next click will do, so it reads Hide while the password is
    // visible.
    void show_button_switches_echo_mode() {
        ui->btn_toggle_pw->click();
        QVERIFY(ui->btn_toggle_pw->isChecked());
        QCOMPARE(ui->pw_edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(ui->btn_toggle_pw->text(), QStringLiteral("Hide"));
        ui->btn_toggle_pw->click();
        QCOMPARE(ui->pw_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(ui->btn_toggle_pw->text(), QStringLiteral("Show"));
    }

    // The percentage is not the bit count: 38 bits stand at 29 and 66 bits at 51. The first row's
    // 38 agrees with eight independent picks from 26 letters, 8 × 4.70 = 37.6.
    void meter_follows_typing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("percent");
        QTest::newRow("eight lower case") << "abcdefgh"
                                          << "Entropy: 38 bits" << 29;
        QTest::newRow("ten mixed") << "aB3$efghij"
                                   << "Entropy: 66 bits" << 51;
        // Text that is not empty can still score 0, as these two characters do.
        QTest::newRow("ideographs") << "\u6f22\u5b57"
                                    << "Entropy: 0 bits" << 0;
    }

    void meter_follows_typing() {
        QFETCH(QString, typed);
        QFETCH(QString, label);
        QFETCH(int, percent);
        ui->pw_edit->insert(typed);  // as typed or pasted: keyClicks sends Latin-1 only
        // Confirms that the field took the whole text, so a wrong score below cannot come from
        // lost characters.
        QCOMPARE(ui->pw_edit->text(), typed);
        QCOMPARE(ui->bits_label->text(), label);
        QCOMPARE(ui->str_bar->value(), percent);

        // Clearing the field shows 0 bits, without the start-up "(weak)".
        ui->pw_edit->clear();
        QCOMPARE(ui->bits_label->text(), QStringLiteral("Entropy: 0 bits"));
        QCOMPARE(ui->str_bar->value(), 0);
        QCOMPARE(ui->str_bar->text(), QStringLiteral("0%"));
    }

    // A number as kind is the size in bytes of the file to write; the words select a path that is
    // no ordinary file. An empty error means that the key must load.
    void load_key_data() {
        QTest::addColumn<QString>("kind");  // how the chosen path is made
        QTest::addColumn<QString>("error");
        QTest::newRow("32 bytes") << "32"
                                  << "";
        // 31 and 33 sit directly on either side of the one accepted size, so a check for a minimum
        // or a maximum alone would fail one of these rows.
        QTest::newRow("31 bytes") << "31"
                                  << "Invalid key size (32 bytes required).";
        QTest::newRow("33 bytes") << "33"
                                  << "Invalid key size (32 bytes required).";
        QTest::newRow("empty file") << "0"
                                    << "Invalid key size (32 bytes required).";
        QTest::newRow("large file") << "1048576"
                                    << "Invalid key size (32 bytes required).";
        QTest::newRow("missing file") << "missing"
                                      << "[Errno 2] No such file or directory";
        QTest::newRow("a folder") << "folder"
                                  << "Not a regular file: ";
        // Opening a FIFO for reading would wait for a writer for ever.
        QTest::newRow("a FIFO") << "fifo"
                                << "Not a regular file: ";
    }

    // Every failure shows one status and leaves the key loaded before it in place.
    void load_key() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // The first key is filled with k and the second file with n, so the loaded bytes tell
        // which of the two is in use after the second click.
        const QByteArray first = bytes_of(32, 'k');
        const QString first_path = in_tmp(QStringLiteral("first.key"));
        QVERIFY(write_file(first_path, first));
        answer = first_path;
        ui->btn_load_key->click();
        expect_key_mode(first_path, first);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Key loaded from file (password field disabled)."));
        QCOMPARE(calls.last().title, QStringLiteral("Choose Key File"));
        QCOMPARE(calls.last().start, QString());
        QCOMPARE(calls.last().filter, QStringLiteral("Key Files (*.key);;All Files (*)"));

        QString chosen = in_tmp(QStringLiteral("chosen.bin"));  // any name is accepted
        QByteArray content;
        if (kind == QStringLiteral("missing")) {
            chosen = in_tmp(QStringLiteral("missing.key"));
        } else if (kind == QStringLiteral("folder")) {
            chosen = in_tmp(QStringLiteral("a folder"));
            QVERIFY(QDir().mkpath(chosen));
        } else if (kind == QStringLiteral("fifo")) {
            chosen = in_tmp(QStringLiteral("pipe.key"));
            // The encoded name is a temporary that lives until the end of the statement, long
            // enough for the call to use its pointer.
            QCOMPARE(::mkfifo(QFile::encodeName(chosen).constData(), 0600), 0);
        } else {
            // The row "0" produces empty content here, which makes the empty file.
            content = bytes_of(kind.toInt(), 'n');
            QVERIFY(write_file(chosen, content));
        }
        answer = chosen;
        ui->btn_load_key->click();
        if (error.isEmpty()) {
            expect_key_mode(chosen, content);
            QCOMPARE(ui->op_label->text(), QStringLiteral("Key loaded from file (password field disabled)."));
        } else {
            expect_key_mode(first_path, first);
            // Compares the beginning only, since the message may go on with details such as a path
            // that differs from run to run.
            QVERIFY2(ui->op_label->text().startsWith(QStringLiteral("Failed to load key: ") + error),
                     qPrintable(ui->op_label->text()));
        }
    }

    // init leaves the answer empty, so both dialogs count as cancelled. The two recorded calls
    // show that the buttons did open them.
    void cancelled_key_dialog_changes_nothing() {
        ui->btn_load_key->click();
        ui->btn_gen_key->click();
        QCOMPARE(calls.size(), 2);
        expect_password_mode(QString());
        QCOMPARE(ui->op_label->text(),
                 QStringLiteral("Ready. Select a folder and choose a mode (Encrypt/Decrypt)."));
        // Hidden entries count too, so a leftover file whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(tmp->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(),
                 0);
    }

    // The password keeps its text while a key is in use; removing the key brings it and its score back.
    void remove_key_returns_to_password() {
        QTest::keyClicks(ui->pw_edit, QStringLiteral("abcdefgh"));
        const QString path = in_tmp(QStringLiteral("k.key"));
        QVERIFY(write_file(path, bytes_of(32, 'z')));
        answer = path;
        ui->btn_load_key->click();
        expect_key_mode(path, bytes_of(32, 'z'));
        QCOMPARE(ui->pw_edit->text(), QStringLiteral("abcdefgh"));

        ui->btn_clear_key->click();
        expect_password_mode(QStringLiteral("abcdefgh"));
        // The score is that of the kept text again, the same 38 bits and 29 percent as when it was
        // typed, instead of the key's 100.
        QCOMPARE(ui->bits_label->text(), QStringLiteral("Entropy: 38 bits"));
        QCOMPARE(ui->str_bar->value(), 29);
        QCOMPARE(ui->op_label->text(), QStringLiteral("Key cleared \u2014 you can use a password."));

        // The same without a key.
        w->info(QStringLiteral("x"));
        // The status was overwritten just before, so the message checked below must come from this
        // click and not from the earlier one.
        ui->btn_clear_key->click();
        expect_password_mode(QStringLiteral("abcdefgh"));
        QCOMPARE(ui->op_label->text(), QStringLiteral("Key cleared \u2014 you can use a password."));
    }

    // The number goes before the extension and counts up from 1 until a name is free: with
    // mykey.key and mykey (1).key present, the key lands in mykey (2).key.
    void generate_key_data() {
        QTest::addColumn<QStringList>("existing");  // files already in the folder
        QTest::addColumn<QString>("expected");      // where the key lands
        QTest::newRow("free name") << QStringList{} << "mykey.key";
        QTest::newRow("taken name") << QStringList{"mykey.key"} << "mykey (1).key";
        QTest::newRow("two taken") << QStringList{"mykey.key", "mykey (1).key"} << "mykey (2).key";
        // A file that happens to have the temporary file's name is the user's: it is kept as it was.
        QTest::newRow("file named like the temporary") << QStringList{"mykey.key.tmp"} << "mykey.key";
        // Any entry takes a name, a link too, whether it leads nowhere or round in a loop.
        QTest::newRow("dangling link") << QStringList{"dangling:mykey.key"} << "mykey (1).key";
        QTest::newRow("link loop") << QStringList{"loop:mykey.key"} << "mykey (1).key";
        QTest::newRow("link to a folder") << QStringList{"folder link:mykey.key"} << "mykey (1).key";
    }

    // Never overwrites: the key goes to a free name, 32 bytes, read-only for its owner, and is loaded.
    void generate_key() {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        // "kind:name" plants a link of that kind; a bare name is a file.
        const auto link_kind = [](const QString& entry) { return entry.section(QLatin1Char(':'), 0, -2); };
        // Takes the part after the last colon, or the whole entry if there is none.
        // "loop:mykey.key" splits into the kind "loop" and the name "mykey.key"; the bare
        // "mykey.key" has an empty kind.
        const auto name_of = [](const QString& entry) { return entry.section(QLatin1Char(':'), -1); };
        for (const QString& entry : existing) {
            const QString kind = link_kind(entry);
            const QByteArray at = QFile::encodeName(in_tmp(name_of(entry)));
            // Relative targets resolve from the link's own folder: "nowhere/key" leads to nothing,
            // and a link holding its own name leads back to itself. The remaining kind points to
            // the temporary folder. For a bare file the value is not used.
            const QByteArray target = kind == QStringLiteral("dangling") ? QByteArray("nowhere/key")
                                      : kind == QStringLiteral("loop")   ? QFile::encodeName(name_of(entry))
                                                                         : QFile::encodeName(tmp->path());
            if (kind.isEmpty()) {
                // The content includes the file's own name, so the check after generating notices
                // an overwritten file as well as two swapped ones.
                QVERIFY(write_file(in_tmp(entry), "keep " + entry.toUtf8()));
            } else {
                // symlink does not look at its target, so it succeeds for the dangling and the
                // looping link too.
                QCOMPARE(::symlink(target.constData(), at.constData()), 0);
            }
        }
        answer = in_tmp(QStringLiteral("mykey.key"));
        ui->btn_gen_key->click();
        // One call even when the name is taken: the window picks the free name itself instead of
        // asking again.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].title, QStringLiteral("Save Key File"));
        QCOMPARE(calls[0].start, QStringLiteral("mykey.key"));
        QCOMPARE(calls[0].filter, QStringLiteral("Key Files (*.key);;All Files (*)"));

        const QString path = in_tmp(expected);
        const QByteArray content = read_file(path);
        QCOMPARE(content.size(), 32);
        expect_key_mode(path, content);
        // Where the key is, and that it is the only way back.
        QCOMPARE(
            ui->op_label->text(),
            QStringLiteral("Key saved: ") + QDir::toNativeSeparators(path) +
                QStringLiteral(" \u2014 keep a copy in a safe place: without this file the encrypted files "
                               "cannot be recovered."));
        // The word struct is needed because the function stat has the same name as the type.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
        // file's 0100400 becomes 0400.
        QCOMPARE(st.st_mode & 07777, mode_t{0400});

        for (const QString& entry : existing) {
            if (link_kind(entry).isEmpty()) {
                QCOMPARE(read_file(in_tmp(entry)), "keep " + entry.toUtf8());
            } else {
                // Looks at the entry itself and not at its target, so it also holds for links that
                // lead nowhere.
                QVERIFY(QFileInfo(in_tmp(name_of(entry))).isSymLink());
            }
        }
        // Planted files ending in .tmp are taken off the list below; what remains would be a
        // temporary file left behind by the window.
        QStringList temporaries = QDir(tmp->path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden);
        for (const QString& name : existing) {
            temporaries.removeAll(name);
        }
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(", ")));

        // A second key is new bytes at the next free name, and replaces the loaded one.
        const auto key_count = [this] {
            // Planted files match as well as generated keys, so the growth matters and not the
            // total: "two taken" goes from 3 to 4.
            return QDir(tmp->path()).entryList({"mykey*.key"}, QDir::Files).size();
        };
        const qsizetype before = key_count();
        ui->btn_gen_key->click();
        QCOMPARE(key_count(), before + 1);
        QVERIFY(key_bytes(*w) != content);
        // The second key must leave the first file alone, since files encrypted with that key
        // still depend on it.
        QCOMPARE(read_file(path), content);
    }

    void generate_key_into_missing_folder_changes_nothing() {
        answer = in_tmp(QStringLiteral("no such folder/mykey.key"));
        w->info(QStringLiteral("before"));
        ui->btn_gen_key->click();
        expect_password_mode(QString());
        QVERIFY2(ui->op_label->text().startsWith(QStringLiteral("Failed to save key: ")),
                 qPrintable(ui->op_label->text()));
        // A missing parent folder is reported, not created.
        QVERIFY(!QDir(in_tmp(QStringLiteral("no such folder"))).exists());
    }

    // The fields hold a valid number, text that is no number, and nothing, so the reset must not
    // depend on what was there before.
    void restore_defaults_resets_fields_and_chunk() {
        ui->a_t_edit->setText(QStringLiteral("2"));
        ui->a_m_edit->setText(QStringLiteral("junk"));
        ui->a_p_edit->setText(QStringLiteral(""));
        ui->chunk_buttons[6]->click();
        // Makes sure that the choice really moved away from the default; otherwise the loop below
        // would pass without any reset.
        QVERIFY(ui->chunk_buttons[6]->isChecked());
        ui->btn_defaults->click();
        QCOMPARE(ui->a_t_edit->text(), QStringLiteral("5"));
        QCOMPARE(ui->a_m_edit->text(), QStringLiteral("262144"));
        QCOMPARE(ui->a_p_edit->text(), QStringLiteral("6"));
        for (std::size_t i = 0; i < ui->chunk_buttons.size(); ++i) {
            // Buttons and values share their index, so this asks for the 8 MiB button to be
            // checked and the others not.
            QCOMPARE(ui->chunk_buttons[i]->isChecked(), w->chunk_values[i] == 8);
        }
    }

    // Each invalid row spoils one field and leaves the other two at their defaults, so a rejection
    // can be traced to that field.
    void read_params_data() {
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("m");
        QTest::addColumn<QString>("p");
        QTest::addColumn<bool>("valid");
        QTest::newRow("small") << "1"
                               << "32768"
                               << "1" << true;
        QTest::newRow("spaced") << " 3 "
                                << " 65536"
                                << "4 " << true;
        QTest::newRow("t 0") << "0"
                             << "262144"
                             << "6" << false;
        // One below the 32768 that the first row has accepted, which pins the lower limit for m.
        QTest::newRow("m 32767") << "5"
                                 << "32767"
                                 << "6" << false;
        QTest::newRow("p 17") << "5"
                              << "262144"
                              << "17" << false;
        QTest::newRow("empty field") << "5"
                                     << ""
                                     << "6" << false;
        QTest::newRow("underscore") << "5"
                                    << "262_144"
                                    << "6" << false;
    }

    // Invalid text: one status, the defaults in the fields and the chunk size back to 8 MiB.
    void read_params() {
        QFETCH(QString, t);
        QFETCH(QString, m);
        QFETCH(QString, p);
        QFETCH(bool, valid);
        ui->a_t_edit->setText(t);
        ui->a_m_edit->setText(m);
        ui->a_p_edit->setText(p);
        // Moves the chunk size to 1 MiB, so that both outcomes show: valid text must leave it
        // there, invalid text must bring back 8 MiB.
        ui->chunk_buttons[0]->click();
        w->info(QStringLiteral("before"));
        const auto [rt, rm, rp] = w->_read_params();
        if (valid) {
            QCOMPARE(rt, t.trimmed().toUInt());
            QCOMPARE(rm, m.trimmed().toUInt());
            QCOMPARE(rp, p.trimmed().toUInt());
            QCOMPARE(ui->op_label->text(), QStringLiteral("before"));
            // Valid text stays as typed, spaces included; only the returned numbers are cleaned of
            // them.
            QCOMPARE(ui->a_m_edit->text(), m);
            QCOMPARE(w->_chunk_bytes(), std::uint64_t{1048576});
        } else {
            // The call returns the defaults along with restoring the fields, so its caller gets
            // usable numbers even after invalid text.
            QCOMPARE(rt, 5U);
            QCOMPARE(rm, 262144U);
            QCOMPARE(rp, 6U);
            QCOMPARE(ui->op_label->text(),
                     QStringLiteral("Invalid Argon2 parameters \u2014 restored defaults."));
            QCOMPARE(ui->a_t_edit->text(), QStringLiteral("5"));
            QCOMPARE(ui->a_m_edit->text(), QStringLiteral("262144"));
            QCOMPARE(ui->a_p_edit->text(), QStringLiteral("6"));
            QCOMPARE(w->_chunk_bytes(), std::uint64_t{8388608});
        }
    }

    void chunk_bytes_of_each_button() {
        for (std::size_t i = 0; i < ui->chunk_buttons.size(); ++i) {
            ui->chunk_buttons[i]->click();
            // The value is widened to 64 bits before the multiplication, so the product is not
            // limited to 32 bits.
            QCOMPARE(w->_chunk_bytes(), std::uint64_t{w->chunk_values[i]} * 1048576U);
        }
        // The last click of the loop is still in effect: 256 × 1048576 = 268435456.
        QCOMPARE(w->_chunk_bytes(), std::uint64_t{268435456});
        // With no button checked the default applies.
        ui->chunk_group->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so exclusivity has to be off
        // first. The last button is the one the loop left checked.
        ui->chunk_buttons.back()->setChecked(false);
        QCOMPARE(w->_chunk_bytes(), std::uint64_t{8388608});
    }
};

// Expands to a main that creates the QApplication the widgets need and runs the test class.
// Because the class is defined in a .cpp file, its generated moc code has to be included after it.
QTEST_MAIN(CredentialsTest)
#include "credentials_test.moc"
