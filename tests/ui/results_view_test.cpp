// The results view and the final status line on the offscreen platform: every count shown and never
// cut, every row shown however many, sorting, copying by keyboard and button, saving as text, and the
// way through the dialog by keyboard alone. With QUILLVANE_SHOW_RESULTS set, the program shows a sample
// dialog instead and waits until it is closed (for the picture in docs/).
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "tests/support/inode_flags.h"
#include "ui/results_view.h"
#include "ui/status_line.h"

using quillvane::Job;
using quillvane::ResultKind;
using quillvane::ResultRow;
using quillvane::ResultsModel;
using quillvane::ResultsView;
using quillvane::StatusCounts;

// Lets StatusCounts be a column type in status_line_data() and be read back by QFETCH. It has to
// stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(StatusCounts)

namespace {

// A few entries of every kind, as a job over a real-looking tree would give them.
std::vector<ResultRow> sample_rows() {
    // The order matters to the sorting test: the three skipped rows must keep it among themselves,
    // and the warning stands before the unprocessed file so that sorting has to move it to the
    // end. One name starts with a space and one contains a tab, to show how such names are
    // displayed and copied.
    return {
        {QStringLiteral("photos/holiday.jpg"), ResultKind::Failed,
         QStringLiteral("No permission to read photos"),
         QStringLiteral("IoError: [Errno 13] Permission denied: 'photos/holiday.jpg'")},
        {QStringLiteral("notes/draft.txt"), ResultKind::Kept,
         QStringLiteral("Changed while it was being encrypted: both kept"),
         QStringLiteral("size 1004 bytes, was 1000; modified")},
        {QStringLiteral("scans/contract.pdf"), ResultKind::Skipped,
         QStringLiteral("Hard link: the file has more than one name"), QString()},
        {QStringLiteral("photos/Backup"), ResultKind::Skipped,
         QStringLiteral("Backup folder: never processed"), QString()},
        {QStringLiteral("mail.enc"), ResultKind::Skipped,
         QStringLiteral("Ends in .enc but is not an encrypted file"), QString()},
        {QStringLiteral(" leading.txt"), ResultKind::Renamed,
         QStringLiteral("Name changed: written as leading.txt"),
         QStringLiteral("not allowed on this system")},
        {QStringLiteral("tab\there.txt"), ResultKind::Renamed,
         QStringLiteral("Name changed: written as tabhere.txt"),
         QStringLiteral("not allowed on this system")},
        {QStringLiteral("archive.zip"), ResultKind::Warning, QStringLiteral("Extra bytes after the end"),
         QStringLiteral("12 bytes after the footer ignored")},
        {QStringLiteral("video/raw.mov"), ResultKind::NotProcessed,
         QStringLiteral("Cancelled before it was reached"), QString()},
    };
}

// Handed to the view as finished text. The 1,203 encrypted files have no rows of their own, so
// this line cannot be worked out from sample_rows().
const QString SAMPLE_SUMMARY = QStringLiteral(
    "Completed: 1,203 encrypted \u00b7 2 renamed \u00b7 1 kept (both versions) \u00b7 3 skipped (still "
    "readable) "
    "\u00b7 1 failed");

}  // namespace

class ResultsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ResultsView> view;
    // Owned by view: valid only until the view is replaced or reset, and set anew by open().
    QTableView* table = nullptr;

    // Replaces any earlier view, so pointers to its children, such as a message label, must be
    // looked up again afterwards. Without a save function the view's own default is used. A failed
    // QVERIFY here leaves only this helper, not the calling test.
    void open(std::vector<ResultRow> rows, quillvane::SaveFileDialog save = {}) {
        view = save ? std::make_unique<ResultsView>(nullptr, SAMPLE_SUMMARY, std::move(rows), std::move(save))
                    : std::make_unique<ResultsView>(nullptr, SAMPLE_SUMMARY, std::move(rows));
        table = view->findChild<QTableView*>(QStringLiteral("results_table"));
        QVERIFY(table);
    }

    // Gives null when no button has that object name.
    QPushButton* button(const char* name) { return view->findChild<QPushButton*>(QLatin1String(name)); }

    // The Name column as shown, top to bottom.
    QStringList names_shown() {
        QStringList out;
        // Reads the table's own model, so the rows come in the sorted order the user sees, with
        // the text as displayed.
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            out << table->model()->index(r, ResultsModel::NAME).data().toString();
        }
        return out;
    }

  private slots:
    // Also removes a dialog still on screen, so it cannot hold the focus when the next test needs
    // it.
    void cleanup() { view.reset(); }

    void status_line_data() {
        QTest::addColumn<StatusCounts>("counts");
        QTest::addColumn<QString>("expected");
        // The values are job, cancelled, done, renamed, kept, skipped, not processed and failed.
        // Here 1203, 3 and 1 are done, skipped and failed; the counts that are zero leave no part
        // in the line.
        QTest::newRow("done, skipped and failed")
            << StatusCounts{Job::ENCRYPT, false, 1203, 0, 0, 3, 0, 1}
            << QStringLiteral("Completed: 1,203 encrypted \u00b7 3 skipped (still readable) \u00b7 1 failed");
        QTest::newRow("all done") << StatusCounts{Job::DECRYPT, false, 5, 0, 0, 0, 0, 0}
                                  << QStringLiteral("Completed: 5 decrypted");
        // The done count is the exception: it is shown even at zero, so the line is never without
        // a number.
        QTest::newRow("nothing at all") << StatusCounts{Job::ENCRYPT, false, 0, 0, 0, 0, 0, 0}
                                        << QStringLiteral("Completed: 0 encrypted");
        // The note after skipped depends on the job: files left by a decryption are "left as they
        // are", those left by an encryption "still readable".
        QTest::newRow("every count, decryption") << StatusCounts{Job::DECRYPT, false, 1000000, 2, 1, 4, 0, 7}
                                                 << QStringLiteral(
                                                        "Completed: 1,000,000 decrypted \u00b7 2 renamed "
                                                        "\u00b7 1 kept (both versions) \u00b7 4 skipped "
                                                        "(left as they are) \u00b7 7 failed");
        // Cancelling changes the first word to Aborted, and the seventh value, 1954, appears as
        // not processed.
        QTest::newRow("cancelled encryption")
            << StatusCounts{Job::ENCRYPT, true, 48, 0, 0, 0, 1954, 0}
            << QStringLiteral("Aborted: 48 encrypted \u00b7 1,954 not processed (still readable)");
        QTest::newRow("cancelled decryption")
            << StatusCounts{Job::DECRYPT, true, 891, 0, 0, 0, 8, 0}
            << QStringLiteral("Aborted: 891 decrypted \u00b7 8 not processed (still encrypted)");
    }

    void status_line() {
        QFETCH(StatusCounts, counts);
        QFETCH(QString, expected);
        QCOMPARE(quillvane::_final_status(counts), expected);
    }

    // Too narrow for the notes: they go, the counts and their words stay whole.
    void status_line_fits_by_dropping_notes() {
        // Kept and skipped are both above zero, so the full line has two notes to lose: "(both
        // versions)" and "(still readable)".
        const StatusCounts c{Job::ENCRYPT, false, 1203, 0, 2, 3, 0, 1};
        const QFontMetrics fm(QApplication::font());
        const QString full = quillvane::_final_status(c);
        const QString short_form = quillvane::_final_status(c, false);
        QCOMPARE(short_form,
                 QStringLiteral("Completed: 1,203 encrypted \u00b7 2 kept \u00b7 3 skipped \u00b7 1 failed"));
        // The limit is inclusive: a line exactly as wide as the space stays whole, and one pixel
        // less drops the notes.
        QCOMPARE(quillvane::_final_status_fitting(c, fm, fm.horizontalAdvance(full)), full);
        QCOMPARE(quillvane::_final_status_fitting(c, fm, fm.horizontalAdvance(full) - 1), short_form);
        // Ten pixels cannot hold even the short form, yet it comes back uncut: a clipped number
        // would mislead more than a line that is too wide.
        QCOMPARE(quillvane::_final_status_fitting(c, fm, 10), short_form);
    }

    void visible_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A leading space is left as it is; only control characters are spelled out.
        QTest::newRow("plain") << QStringLiteral(" leading.txt") << QStringLiteral(" leading.txt");
        QTest::newRow("tab") << QStringLiteral("a\tb.txt") << QStringLiteral("a\\tb.txt");
        QTest::newRow("line break") << QStringLiteral("a\nb\r") << QStringLiteral("a\\nb\\r");
        // The literal is split because a hex escape takes every hex digit that follows: in one
        // piece, the letter b would become part of the character's number.
        QTest::newRow("escape") << QStringLiteral(
                                       "a\x1b"
                                       "b")
                                << QStringLiteral("a\\x1bb");
        // Letters outside ASCII are printable and must not be turned into escapes.
        QTest::newRow("non-ASCII") << QStringLiteral("\u00dcn\u00efc\u00f6d\u00e9")
                                   << QStringLiteral("\u00dcn\u00efc\u00f6d\u00e9");
    }

    void visible_text() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(quillvane::_visible_text(text), shown);
    }

    // Every row is in the table, however many: nothing is cut off at a count.
    void shows_every_row() {
        std::vector<ResultRow> rows;
        for (int i = 0; i < 2500; ++i) {
            // Padded to four digits, so the names run from file0000.txt to file2499.txt.
            rows.push_back({QStringLiteral("file%1.txt").arg(i, 4, 10, QLatin1Char('0')), ResultKind::Failed,
                            QStringLiteral("Cut short"), QString()});
        }
        open(std::move(rows));
        QCOMPARE(table->model()->rowCount(), 2500);
        // With nothing selected the text covers all rows. 2500 lines joined by line breaks have
        // 2499 of them, with none after the last.
        QCOMPARE(view->selected_text().count(QLatin1Char('\n')), 2499);
        // The tab at the end belongs to the empty details field, which keeps its place in the
        // line.
        QVERIFY(view->report_text().contains(QStringLiteral("file2499.txt\tFailed\tCut short\t")));
    }

    // At first by concern (failed first), then by any column the user clicks, both ways.
    void sorts_by_concern_and_by_column() {
        open(sample_rows());
        QCOMPARE(names_shown().first(), QStringLiteral("photos/holiday.jpg"));
        // The kept file comes straight after the failed one, under the label shown for its kind.
        QCOMPARE(table->model()->index(1, ResultsModel::WHAT).data().toString(), QStringLiteral("Kept both"));
        QCOMPARE(names_shown().last(), QStringLiteral("archive.zip"));  // the one warning
        // Same kind: the order given is kept.
        QCOMPARE(names_shown().mid(2, 3),
                 (QStringList{QStringLiteral("scans/contract.pdf"), QStringLiteral("photos/Backup"),
                              QStringLiteral("mail.enc")}));

        // A real click five pixels inside the Name header, so the header's own handling of clicks
        // is tested and not just the model's sorting.
        QTest::mouseClick(
            table->horizontalHeader()->viewport(), Qt::LeftButton, {},
            QPoint(table->horizontalHeader()->sectionViewportPosition(ResultsModel::NAME) + 5, 5));
        QStringList sorted = names_shown();
        // Built from the names on show, so this compares their order only; shows_every_row()
        // covers missing rows.
        QStringList expected = sorted;
        std::sort(expected.begin(), expected.end(),
                  [](const QString& a, const QString& b) { return a.toCaseFolded() < b.toCaseFolded(); });
        // The direction of a first click is read from the header, not assumed.
        const bool ascending = table->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
        if (!ascending) {
            std::reverse(expected.begin(), expected.end());
        }
        QCOMPARE(sorted, expected);
        // The other direction. No two sample names are equal when case is ignored, so the reversed
        // list is the one correct answer.
        table->sortByColumn(ResultsModel::NAME, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(names_shown(), expected);
    }

    // Ctrl+C in the table copies the selected rows as text, a tab between fields, in the order shown;
    // the Copy button does the same, and copies everything when nothing is selected.
    void copies_rows_by_keyboard_and_button() {
        open(sample_rows());
        view->show();
        // The key presses below need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Text left from before must not be able to pass for a copy.
        QApplication::clipboard()->clear();
        table->setFocus();
        table->selectRow(0);
        // Shift with Down extends the selection from the first row to the second, so two lines are
        // expected.
        QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(
            QApplication::clipboard()->text(),
            QStringLiteral("photos/holiday.jpg\tFailed\tNo permission to read photos\tIoError: [Errno 13] "
                           "Permission denied: 'photos/holiday.jpg'\n"
                           "notes/draft.txt\tKept both\tChanged while it was being encrypted: both "
                           "kept\tsize 1004 bytes, was 1000; modified"));

        // Takes the button down its other path, where all nine rows are copied.
        table->clearSelection();
        button("btn_copy_results")->click();
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 9);
        // A tab in a name is shown, so one line stays one row of four fields.
        QVERIFY(lines.contains(QStringLiteral(
            "tab\\there.txt\tRenamed\tName changed: written as tabhere.txt\tnot allowed on this system")));
        for (const QString& line : lines) {
            // Three tabs make four fields, also in rows whose details are empty.
            QCOMPARE(line.count(QLatin1Char('\t')), 3);
        }
    }

    void saves_as_text_for_the_owner_only() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("details.txt"));
        int asked = 0;
        open(sample_rows(), [&](QWidget*, const QString&, const QString&, const QString&) {
            ++asked;
            // The first call gives a path; later ones give an empty string, which stands for a
            // cancelled dialog.
            return asked == 1 ? path : QString();
        });
        button("btn_save_results")->click();
        QCOMPARE(asked, 1);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        // The file must hold the same text as report_text() after a round trip through UTF-8.
        QCOMPARE(text, view->report_text());
        QVERIFY(
            text.startsWith(SAMPLE_SUMMARY + QStringLiteral("\n\nName\tWhat happened\tReason\tDetails\n")));
        // Three line ends come from the summary, the blank line and the column headings, and nine
        // from the rows, the last one included.
        QCOMPARE(text.count(QLatin1Char('\n')), 3 + 9);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type and leaves the permission bits; 0600 is reading and writing
        // for the owner and nothing for group or others.
        QCOMPARE(st.st_mode & 0777, 0600U);
        auto* message = view->findChild<QLabel*>(QStringLiteral("results_message"));
        QCOMPARE(message->text(), QStringLiteral("Saved: ") + path);

        // A cancelled dialog writes nothing and says nothing new.
        QFile::remove(path);
        // The second call, so the path is empty. The file was removed just before, so its absence
        // shows that nothing was written.
        button("btn_save_results")->click();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(message->text(), QStringLiteral("Saved: ") + path);

        // A folder that cannot take the file: said in the dialog.
        asked = 0;
        QFile::remove(path);
        // The folder named missing is never made, so the file cannot be created.
        const QString bad = dir.filePath(QStringLiteral("missing/details.txt"));
        open(sample_rows(), [&](QWidget*, const QString&, const QString&, const QString&) { return bad; });
        button("btn_save_results")->click();
        // The label belongs to the new view; the one looked up before went with the old view.
        message = view->findChild<QLabel*>(QStringLiteral("results_message"));
        // Only the start is compared, since the reason after the colon may differ between systems.
        QVERIFY2(message->text().startsWith(QStringLiteral("Could not save ") + bad + QStringLiteral(": ")),
                 qPrintable(message->text()));

        // A folder that takes no new entry, an earlier save in it: that one stays as it was, and no
        // temporary of the new save is left beside it.
        const QString kept_folder = dir.filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(kept_folder));
        const QString earlier = QDir(kept_folder).filePath(QStringLiteral("details.txt"));
        {
            // The block closes the file, so its text is on disk before the folder is frozen. The
            // 15 is the length of the text in bytes.
            QFile first(earlier);
            QVERIFY(first.open(QIODevice::WriteOnly) && first.write("an earlier save") == 15);
        }
        {
            quillvane::test::FrozenFolder frozen(QFile::encodeName(kept_folder).toStdString());
            // Where the folder cannot be frozen the save would succeed and the checks would mean
            // nothing. QSKIP leaves the whole test at this point, after the earlier saves have
            // been checked.
            if (!frozen.frozen()) {
                QSKIP("this file system cannot refuse new entries");
            }
            open(sample_rows(),
                 [&](QWidget*, const QString&, const QString&, const QString&) { return earlier; });
            button("btn_save_results")->click();
            message = view->findChild<QLabel*>(QStringLiteral("results_message"));
            QVERIFY2(message->text().startsWith(QStringLiteral("Could not save ") + earlier),
                     qPrintable(message->text()));
        }
        QFile again(earlier);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("an earlier save"));
        // Hidden entries are listed too, so a temporary whose name starts with a dot would be
        // found.
        QCOMPARE(QDir(kept_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("details.txt")});
    }

    // Focus starts in the table; Tab reaches Copy, Save and Close in turn; Escape closes. Every part
    // has a name for assistive technology.
    void reachable_by_keyboard_with_accessible_names() {
        open(sample_rows());
        view->show();
        view->activateWindow();
        // The application reports a focus widget only while one of its windows is active, so
        // showing the dialog is not enough.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(QApplication::focusWidget(), table);
        // With a current cell from the start, the arrow keys work without a click first.
        QVERIFY(table->currentIndex().isValid());
        for (const char* name : {"btn_copy_results", "btn_save_results", "btn_close_results"}) {
            // A QTableView normally uses Tab to move between its cells; here the first press must
            // leave the table. Each key goes to whatever has the focus, so the loop follows the
            // real chain and ends on Close.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button(name));
            QVERIFY(!button(name)->accessibleName().isEmpty());
        }
        QVERIFY(!table->accessibleName().isEmpty());
        QVERIFY(!view->accessibleName().isEmpty());
        // Space presses the focused button, which the loop has left as Close.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Close
        QVERIFY(!view->isVisible());

        open(sample_rows());
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Sent to the table, not the dialog: Escape must still close the view while the table has
        // the focus.
        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!view->isVisible());
    }
};

// Written out in place of QTEST_MAIN to make room for the sample dialog. The QApplication must
// exist before any widget in either branch.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Being set is enough; the variable's value is not read.
    if (qEnvironmentVariableIsSet("QUILLVANE_SHOW_RESULTS")) {
        ResultsView view(nullptr, SAMPLE_SUMMARY, sample_rows());
        view.show();
        // exec() blocks until the dialog is closed, and no test runs in this mode. The exit code
        // is 0 if the dialog was accepted and 1 otherwise.
        return view.exec() == QDialog::Accepted ? 0 : 1;
    }
    ResultsViewTest test;
    // Returns zero only when no test failed, which becomes the program's exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "results_view_test.moc"
