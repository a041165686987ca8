// One tree holding every kind of entry a job meets, encrypted and then decrypted through each front end:
// a real window on the offscreen platform, and the command line run in this process (so that the
// engine's read-back hook can change a file while it is encrypted). Each front end gets its own copy of
// the tree, under the same names; both must give the same exact account: the counts, every entry that
// was not simply done with what happened and why, the final line, the command line's JSON and exit
// status, and what is left on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "engine/encrypt_file.h"
#include "engine/header.h"
#include "jobs/account_text.h"
#include "tests/support/deep_chain.h"
#include "tests/ui/window_files.h"
#include "tests/ui/window_widgets.h"
#include "ui/results_model.h"
#include "ui/window.h"

using quillvane::Job;
using quillvane::JobAccount;
using quillvane::ResultsModel;
using quillvane::Window;

namespace {

namespace fs = std::filesystem;

constexpr int JOB_TIMEOUT_MS = 300000;
constexpr int DEEP_LEVELS = 17;  // about 4,300 characters: beyond the 4,096 of PATH_MAX
const QByteArray APPENDED = "appended while it was encrypted\n";
const QString GROWS = QStringLiteral("grows.txt");

// What decryption's name rules make of a name stored in a container, and why.
const QString CLEANED = QStringLiteral("Name changed: not allowed on this system");
const QString TAKEN = QStringLiteral("Name changed: another file already has the name");
// A 222-character name with a space before its extension; a 250-byte name, which fits the system's
// limit of 255 bytes and so comes back whole.
const QString LONG_SPACED = QString(217, QLatin1Char('x')) + QStringLiteral(" .pdf");
const QString LONG_NAME = QString(246, QLatin1Char('y')) + QStringLiteral(".txt");

struct OddName {
    QString stored;
    QString written;
    QString reason;
};

const std::vector<OddName>& odd_names() {
    static const std::vector<OddName> names = {
        {QStringLiteral(" leading.txt"), QStringLiteral("leading.txt"), CLEANED},
        {QStringLiteral("report .txt"), QStringLiteral("report.txt"), CLEANED},
        {QStringLiteral("trailing.txt "), QStringLiteral("trailing.txt"), CLEANED},
        {QStringLiteral("tab\tname.txt"), QStringLiteral("tabname.txt"), CLEANED},
        {LONG_SPACED, QString(217, QLatin1Char('x')) + QStringLiteral(".pdf"), CLEANED},
    };
    return names;
}

// Plain files that every job simply does.
const QStringList PLAIN = {QStringLiteral("a.txt"), QStringLiteral("docs/b.md"),
                           QStringLiteral("docs/deep/c.bin"), QStringLiteral("photos/y.jpg"), LONG_NAME};

QByteArray content_of(const QString& rel) {
    return "content of " + rel.toUtf8() + "\n";
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The entries a job leaves alone, as a row names them (the path within the job folder), with why; the
// decryption meets only those whose names end in ".enc", and the over-long path, which it cannot list.
struct Skip {
    QString rel;
    QString reason;
    bool met_by_decryption;
};

std::vector<Skip> skips(const QString& too_long_rel) {
    return {
        {QStringLiteral("pair/one.txt"), QStringLiteral("Hard link: the file has more than one name"), false},
        {QStringLiteral("pair/two.txt"), QStringLiteral("Hard link: the file has more than one name"), false},
        {QStringLiteral("link.txt"), QStringLiteral("Link or junction: never followed"), false},
        {QStringLiteral("pipe"), QStringLiteral("Not a regular file (pipe, socket or device)"), false},
        {QStringLiteral("photos/Backup"), QStringLiteral("Backup folder: never processed"), false},
        {QStringLiteral("notes.enc"), QStringLiteral("Ends in .enc but is not an encrypted file"), true},
        {too_long_rel, QStringLiteral("Path too long for the system"), true},
    };
}

// One entry of an account as the results view shows it: "name | What happened | reason", with
// control characters made visible.
QString row_line(const QString& name, const QString& what, const QString& reason) {
    return quillvane::_visible_text(name) + QStringLiteral(" | ") + what + QStringLiteral(" | ") +
           quillvane::_visible_text(reason);
}

// The name decryption writes for a stored one: cleaned, or with " (1)" where the kept input has it.
QString written_name(const QString& stored) {
    for (const OddName& n : odd_names()) {
        if (n.stored == stored) {
            return n.written;
        }
    }
    return stored == GROWS ? QStringLiteral("grows (1).txt")
                           : QStringLiteral("<not renamed: ") + stored + QLatin1Char('>');
}

// The command line's way of showing outside text: control characters escaped.
QString printable(const QString& text) {
    return QString::fromStdString(quillvane::cli::printable(text.toStdString()));
}

// The command line's status words as the results view names them.
QString kind_text_of_status(const QString& status) {
    static const QMap<QString, quillvane::ResultKind> kinds = {
        {QStringLiteral("failed"), quillvane::ResultKind::Failed},
        {QStringLiteral("kept"), quillvane::ResultKind::Kept},
        {QStringLiteral("skipped"), quillvane::ResultKind::Skipped},
        {QStringLiteral("not processed"), quillvane::ResultKind::NotProcessed},
        {QStringLiteral("renamed"), quillvane::ResultKind::Renamed},
        {QStringLiteral("warning"), quillvane::ResultKind::Warning},
    };
    return kinds.contains(status) ? quillvane::result_kind_text(kinds.value(status))
                                  : QStringLiteral("<") + status + QStringLiteral(">");
}

// What one job over the tree must give: its final line, its rows (sorted) and its counts.
struct Expected {
    QString status;
    QStringList rows;
    JobAccount account;
    QStringList done;  // the files simply done: inputs (encryption) or outputs (decryption)
    int exit_status = 0;
};

// The one tree, built below `root`; returns the over-long folder as a row names it.
QString build_tree(const QString& root) {
    const QDir dir(root);
    QStringList files = PLAIN;
    for (const OddName& n : odd_names()) {
        files << n.stored;
    }
    files << GROWS << QStringLiteral("pair/one.txt") << QStringLiteral("photos/Backup/x.jpg")
          << QStringLiteral("notes.enc");
    for (const QString& rel : files) {
        if (!quillvane::test::write_file(dir.filePath(rel), content_of(rel))) {
            qFatal("cannot write %s", qPrintable(rel));
        }
    }
    if (::link(native(dir.filePath(QStringLiteral("pair/one.txt"))).c_str(),
               native(dir.filePath(QStringLiteral("pair/two.txt"))).c_str()) != 0 ||
        ::symlink("a.txt", native(dir.filePath(QStringLiteral("link.txt"))).c_str()) != 0 ||
        ::mkfifo(native(dir.filePath(QStringLiteral("pipe"))).c_str(), 0600) != 0) {
        qFatal("cannot make the links and the pipe");
    }
    const fs::path top(native(root));
    const fs::path deep = quillvane::test::make_deep_chain(top, DEEP_LEVELS, "deep down\n");
    return QString::fromStdString(
        quillvane::test::first_too_long(top, deep).lexically_relative(top).string());
}

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The files below `root` outside working folders whose names are containers' names.
int container_count(const QString& root) {
    int n = 0;
    // Names only: nothing is opened (the pipe would wait for a writer).
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(root).relativeFilePath(it.next());
        if (quillvane::test::is_container_name(rel) && !rel.contains(QStringLiteral(".tmp_secure/"))) {
            ++n;
        }
    }
    return n;
}

// The entries every job leaves alone, as they were built.
void expect_skipped_untouched(const QString& root) {
    const QDir dir(root);
    struct stat st {};
    QCOMPARE(::lstat(native(dir.filePath(QStringLiteral("pair/one.txt"))).c_str(), &st), 0);
    QCOMPARE(st.st_nlink, nlink_t{2});
    for (const char* rel : {"pair/one.txt", "pair/two.txt"}) {
        QCOMPARE(read_bytes(dir.filePath(QLatin1String(rel))), content_of(QStringLiteral("pair/one.txt")));
    }
    QCOMPARE(QFile::symLinkTarget(dir.filePath(QStringLiteral("link.txt"))),
             dir.filePath(QStringLiteral("a.txt")));
    QCOMPARE(::lstat(native(dir.filePath(QStringLiteral("pipe"))).c_str(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    for (const char* rel : {"photos/Backup/x.jpg", "notes.enc"}) {
        QCOMPARE(read_bytes(dir.filePath(QLatin1String(rel))), content_of(QLatin1String(rel)));
    }
    QCOMPARE(quillvane::test::read_deep_file(fs::path(native(root)), DEEP_LEVELS).value_or("<missing>"),
             std::string("deep down\n"));
}

void expect_encrypted_tree(const QString& root) {
    const QDir dir(root);
    QStringList gone = PLAIN;
    for (const OddName& n : odd_names()) {
        gone << n.stored;
    }
    for (const QString& rel : gone) {
        QVERIFY2(!QFileInfo::exists(dir.filePath(rel)), qPrintable(rel));
    }
    // The file that changed while it was read stays beside its container, as it is now.
    QCOMPARE(read_bytes(dir.filePath(GROWS)), content_of(GROWS) + APPENDED);
    QCOMPARE(container_count(root), static_cast<int>(gone.size()) + 1);
    expect_skipped_untouched(root);
}

void expect_decrypted_tree(const QString& root) {
    const QDir dir(root);
    for (const QString& rel : PLAIN) {
        QCOMPARE(read_bytes(dir.filePath(rel)), content_of(rel));
    }
    for (const OddName& n : odd_names()) {
        QVERIFY2(!QFileInfo::exists(dir.filePath(n.stored)), qPrintable(n.stored));
        QCOMPARE(read_bytes(dir.filePath(n.written)), content_of(n.stored));
    }
    // The container of the kept file gives back the version it read, beside the one that grew.
    QCOMPARE(read_bytes(dir.filePath(written_name(GROWS))), content_of(GROWS));
    QCOMPARE(read_bytes(dir.filePath(GROWS)), content_of(GROWS) + APPENDED);
    QCOMPARE(container_count(root), 0);
    expect_skipped_untouched(root);
}

Expected expected_encryption(const QString& too_long_rel) {
    Expected e;
    const int odd = static_cast<int>(odd_names().size());
    const int files = static_cast<int>(PLAIN.size()) + odd + 1;
    const std::vector<Skip> skipped = skips(too_long_rel);
    e.status = QStringLiteral(
                   "Completed: %1 encrypted \u00b7 1 kept (both versions) \u00b7 %2 skipped (still readable)")
                   .arg(files - 1)
                   .arg(skipped.size());
    for (const Skip& s : skipped) {
        e.rows << row_line(s.rel, QStringLiteral("Skipped"), s.reason);
    }
    e.rows << row_line(GROWS, QStringLiteral("Kept both"),
                       QStringLiteral("Changed while it was being encrypted: both kept"));
    e.rows.sort();
    e.account.selected = files;
    e.account.done = files;
    e.account.kept = 1;
    e.account.skipped = static_cast<int>(skipped.size());
    e.done = PLAIN;
    for (const OddName& n : odd_names()) {
        e.done << n.stored;
    }
    e.done.sort();
    e.exit_status = 1;  // a file was kept
    return e;
}

Expected expected_decryption(const QString& too_long_rel) {
    Expected e;
    const int odd = static_cast<int>(odd_names().size());
    const int files = static_cast<int>(PLAIN.size()) + odd + 1;
    for (const Skip& s : skips(too_long_rel)) {
        if (s.met_by_decryption) {
            e.rows << row_line(s.rel, QStringLiteral("Skipped"), s.reason);
            ++e.account.skipped;
        }
    }
    e.status =
        QStringLiteral("Completed: %1 decrypted \u00b7 %2 renamed \u00b7 %3 skipped (left as they are)")
            .arg(PLAIN.size())
            .arg(odd + 1)
            .arg(e.account.skipped);
    for (const OddName& n : odd_names()) {
        e.rows << row_line(n.stored, QStringLiteral("Renamed"), n.reason);
    }
    // Its name is taken by the input that was kept.
    e.rows << row_line(GROWS, QStringLiteral("Renamed"), TAKEN);
    e.rows.sort();
    e.account.selected = files;
    e.account.done = files;
    e.account.renamed = odd + 1;
    e.done = PLAIN;
    e.done.sort();
    e.exit_status = 0;  // renamed and skipped entries do not fail a job
    return e;
}

// The counts of an account on one line, so that a difference shows whole.
QString counts_text(const JobAccount& a) {
    return QStringLiteral(
               "selected %1, done %2, failed %3, skipped %4, kept %5, renamed %6, warned %7, "
               "backups %8, not processed %9, cancelled %10, job failed %11, warnings %12")
        .arg(a.selected)
        .arg(a.done)
        .arg(a.failed)
        .arg(a.skipped)
        .arg(a.kept)
        .arg(a.renamed)
        .arg(a.warned)
        .arg(a.plaintext_backups)
        .arg(a.not_processed)
        .arg(static_cast<int>(a.cancelled))
        .arg(static_cast<int>(a.job_failed))
        .arg(a.job_warnings);
}

// The shown counts of an account, as the final line and the command line's summary count them.
QString shown_counts(const quillvane::StatusCounts& c) {
    return QStringLiteral(
               "done %1, kept %2, renamed %3, skipped %4, not processed %5, failed %6, warnings %7")
        .arg(c.done)
        .arg(c.kept)
        .arg(c.renamed)
        .arg(c.skipped)
        .arg(c.not_processed)
        .arg(c.failed)
        .arg(c.warnings);
}

// What a front end gave for one job.
struct Observed {
    QString status;
    QStringList rows;  // sorted
    quillvane::StatusCounts counts;
};

// What the command line printed, run in this process with its standard output and error in files.
struct CliOutput {
    int status = -1;
    QList<QJsonObject> objects;
    QStringList err_lines;
};

CliOutput run_cli(const std::vector<std::string>& args, const QString& scratch) {
    CliOutput out;
    const quillvane::cli::ParseResult parsed = quillvane::cli::parse_options(args);
    if (const auto* usage = std::get_if<quillvane::cli::UsageError>(&parsed)) {
        qWarning("usage error: %s", usage->message.c_str());
        return out;
    }
    const QString out_path = QDir(scratch).filePath(QStringLiteral("stdout"));
    const QString err_path = QDir(scratch).filePath(QStringLiteral("stderr"));
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    const int out_fd = ::open(native(out_path).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    const int err_fd = ::open(native(err_path).c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (saved_out < 0 || saved_err < 0 || out_fd < 0 || err_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(err_fd, STDERR_FILENO) < 0) {
        qFatal("cannot redirect the standard streams");
    }
    out.status = quillvane::cli::run_command(std::get<quillvane::cli::CliOptions>(parsed));
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    for (const int fd : {saved_out, saved_err, out_fd, err_fd}) {
        ::close(fd);
    }
    for (const QByteArray& line : read_bytes(out_path).split('\n')) {
        if (!line.isEmpty()) {
            out.objects << QJsonDocument::fromJson(line).object();
        }
    }
    out.err_lines = read_all(err_path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return out;
}

}  // namespace

class AccountTreeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString key_path;
    // Each front end's own copy of the tree, at paths of the same length, so that the over-long
    // folder has the same name within each.
    QString window_root;
    QString cli_root;
    QString too_long_rel;
    Observed window_encrypt, window_decrypt, cli_encrypt, cli_decrypt;

    // The window's account of the job its button starts, read from its status line, its report and
    // the results view that its Details… button opens.
    void window_job(Window& w, QPushButton* start, const Expected& e, Observed& seen) {
        const quillvane::test::WindowWidgets ui(w);
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(w._thread.isNull(), JOB_TIMEOUT_MS);
        QVERIFY(w._report);
        seen.status = ui.op_label->text();
        seen.counts = quillvane::status_counts(w._report->job, w._report->account);

        auto* details = quillvane::test::child<QPushButton>(w, "btn_details");
        QVERIFY(details->isVisible() && details->isEnabled());
        details->click();
        QTRY_VERIFY(w._results);
        auto* table = quillvane::test::child<QTableView>(*w._results, "results_table");
        QCOMPARE(table->model()->rowCount(), static_cast<int>(w._report->rows.size()));
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            const auto field = [&](int column) { return table->model()->index(r, column).data().toString(); };
            seen.rows << field(ResultsModel::NAME) + QStringLiteral(" | ") + field(ResultsModel::WHAT) +
                             QStringLiteral(" | ") + field(ResultsModel::REASON);
        }
        seen.rows.sort();
        w._results->close();
        QTRY_VERIFY(!w._results);
        QCOMPARE(seen.rows, e.rows);
        QCOMPARE(counts_text(w._report->account), counts_text(e.account));
        QCOMPARE(seen.status, e.status);
        // A file kept twice or renamed is never a plain success.
        QCOMPARE(ui.byte_label->text(), QStringLiteral("Completed with warnings. See Details\u2026"));
    }

    // The command line's account of one job: its JSON objects, its lines on standard error, its
    // summary and its exit status.
    void cli_job(const std::vector<std::string>& args, Job job, const Expected& e, Observed& seen) {
        const CliOutput out = run_cli(args, tmp->path());
        QCOMPARE(out.status, e.exit_status);
        QVERIFY(!out.err_lines.isEmpty());
        seen.status = out.err_lines.last();

        const QString prefix = cli_root + QLatin1Char('/');
        const auto rel = [&](const QString& path) {
            return path.startsWith(prefix) ? path.mid(prefix.size()) : QStringLiteral("<outside> ") + path;
        };
        QStringList done;
        QStringList noted_lines;  // what standard error says of each entry left alone or kept
        QList<std::pair<QString, QString>> renamed;  // stored and written names, as printed
        QJsonObject summary;
        for (const QJsonObject& o : out.objects) {
            const QString type = o.value(QStringLiteral("type")).toString();
            if (type == QStringLiteral("summary")) {
                QVERIFY2(summary.isEmpty(), "two summaries");
                summary = o;
                continue;
            }
            QCOMPARE(type, QStringLiteral("file"));
            const QString status = o.value(QStringLiteral("status")).toString();
            const QString path = o.value(QStringLiteral("path")).toString();
            if (status == QStringLiteral("ok")) {
                done << rel(job == Job::ENCRYPT ? path : o.value(QStringLiteral("output")).toString());
                continue;
            }
            // A row names an entry left alone where it lies, any other by the name it had before.
            const QString reason = o.value(QStringLiteral("reason")).toString();
            const QString original = o.value(QStringLiteral("original_name")).toString();
            seen.rows << row_line(status == QStringLiteral("skipped") ? rel(path) : original,
                                  kind_text_of_status(status), reason);
            if (status == QStringLiteral("renamed")) {
                const QString output = o.value(QStringLiteral("output")).toString();
                QCOMPARE(rel(output), written_name(original));
                renamed << std::pair{printable(original), printable(QFileInfo(output).fileName())};
                continue;
            }
            noted_lines << QStringLiteral("quillvane-cli: ") + printable(path) + QStringLiteral(": ") +
                               status + QStringLiteral(": ") + printable(reason);
        }
        seen.rows.sort();
        QCOMPARE(seen.rows, e.rows);
        QCOMPARE(seen.status, e.status);

        // One line on standard error for each entry that was not simply done.
        QStringList said;
        for (const QString& line : out.err_lines) {
            if (line.startsWith(QStringLiteral("quillvane-cli: "))) {
                said << line;
            }
        }
        QCOMPARE(said.size(), static_cast<int>(noted_lines.size() + renamed.size()));
        for (const QString& line : noted_lines) {
            QVERIFY2(said.contains(line), qPrintable(line));
        }
        if (!renamed.isEmpty()) {
            // The line of a renamed file says both of its names, not only its container's.
            bool named = true;
            for (const auto& [stored, written] : renamed) {
                named = named && std::any_of(said.begin(), said.end(), [&](const QString& line) {
                            return line.contains(QStringLiteral(": renamed: ")) && line.contains(stored) &&
                                   line.contains(written);
                        });
            }
            QVERIFY(named);
        }

        QVERIFY2(!summary.isEmpty(), "no summary object");
        const auto count = [&](const char* key) { return summary.value(QLatin1String(key)).toInt(-1); };
        seen.counts.job = job;
        seen.counts.done = static_cast<std::uint64_t>(count("ok"));
        seen.counts.kept = static_cast<std::uint64_t>(count("kept"));
        seen.counts.renamed = static_cast<std::uint64_t>(count("renamed"));
        seen.counts.skipped = static_cast<std::uint64_t>(count("skipped"));
        seen.counts.not_processed = static_cast<std::uint64_t>(count("not_processed"));
        seen.counts.failed = static_cast<std::uint64_t>(count("failed"));
        seen.counts.warnings = static_cast<std::uint64_t>(count("warned") + count("warnings"));
        QCOMPARE(summary.value(QStringLiteral("command")).toString(),
                 QLatin1String(job == Job::ENCRYPT ? "encrypt" : "decrypt"));
        QCOMPARE(count("kept"), e.account.kept);
        QCOMPARE(count("renamed"), e.account.renamed);
        QCOMPARE(count("skipped"), e.account.skipped);
        QCOMPARE(count("failed"), 0);
        QCOMPARE(count("not_processed"), 0);
        QCOMPARE(count("warned"), 0);
        QCOMPARE(count("plaintext_backups"), 0);
        QCOMPARE(count("warnings"), 0);
        QCOMPARE(count("exit_status"), e.exit_status);
        for (const char* flag : {"refused", "wrong_secret", "cancelled"}) {
            QVERIFY2(!summary.value(QLatin1String(flag)).toBool(), flag);
        }

        // Every file once, as the final line counts it: a kept or renamed file has no "ok" object
        // besides its own, and the summary's "ok" does not count it again.
        done.sort();
        QCOMPARE(done, e.done);
        QCOMPARE(count("ok"), static_cast<int>(e.done.size()));
    }

  private slots:
    void initTestCase() {
        QApplication::setQuitOnLastWindowClosed(false);
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // Outside both trees: the 32 bytes of a key file.
        key_path = QDir(tmp->path()).filePath(QStringLiteral("job.key"));
        QVERIFY(quillvane::test::write_file(key_path, QByteArray(32, 'k')));
        window_root = QDir(tmp->path()).filePath(QStringLiteral("w/tree"));
        cli_root = QDir(tmp->path()).filePath(QStringLiteral("c/tree"));
        too_long_rel = build_tree(window_root);
        QCOMPARE(build_tree(cli_root), too_long_rel);
        // The file grows between the end of its encryption and the check of its container, whichever
        // front end runs it: its input is then kept beside the container.
        quillvane::internal::set_before_read_back([](const fs::path& temporary) {
            const quillvane::EncHeader h = quillvane::parse_header(temporary);
            if (QString::fromStdString(h.name + h.ext) == GROWS) {
                std::ofstream(temporary.parent_path().parent_path() / GROWS.toStdString(),
                              std::ios::binary | std::ios::app)
                    << APPENDED.toStdString();
            }
        });
    }

    void cleanupTestCase() {
        quillvane::internal::set_before_read_back({});
        const std::string chain(250, 'd');
        for (const QString& root : {window_root, cli_root}) {
            QVERIFY(quillvane::test::remove_deep_tree(fs::path(native(root)) / chain));
        }
        tmp.reset();
    }

    void window_account() {
        Window w;
        const quillvane::test::WindowWidgets ui(w);
        w.resize(1400, w.height());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.dialogs.open_file = [this](QWidget*, const QString&, const QString&, const QString&) {
            return key_path;
        };
        ui.btn_load_key->click();
        QVERIFY(w.loaded_key);
        ui.folder_edit->setText(window_root);
        ui.cb_minlog->setChecked(false);
        ui.cb_verify->setChecked(true);

        for (auto [start, expected, seen, check] :
             {std::tuple{ui.btn_encrypt, expected_encryption(too_long_rel), &window_encrypt,
                         &expect_encrypted_tree},
              std::tuple{ui.btn_decrypt, expected_decryption(too_long_rel), &window_decrypt,
                         &expect_decrypted_tree}}) {
            window_job(w, start, expected, *seen);
            if (QTest::currentTestFailed()) {
                return;
            }
            check(window_root);
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    }

    void command_line_account() {
        const std::string root = native(cli_root);
        const std::string key = native(key_path);
        cli_job({"encrypt", root, "--key", key, "--verify-before-remove", "--json"}, Job::ENCRYPT,
                expected_encryption(too_long_rel), cli_encrypt);
        if (QTest::currentTestFailed()) {
            return;
        }
        expect_encrypted_tree(cli_root);
        if (QTest::currentTestFailed()) {
            return;
        }
        cli_job({"decrypt", root, "--key", key, "--json"}, Job::DECRYPT, expected_decryption(too_long_rel),
                cli_decrypt);
        if (QTest::currentTestFailed()) {
            return;
        }
        expect_decrypted_tree(cli_root);
    }

    // The same account from both: the final line, every row, every count.
    void both_front_ends_agree_data() {
        QTest::addColumn<int>("job");
        QTest::newRow("encryption") << 0;
        QTest::newRow("decryption") << 1;
    }

    void both_front_ends_agree() {
        QFETCH(int, job);
        const Observed& window = job == 0 ? window_encrypt : window_decrypt;
        const Observed& cli = job == 0 ? cli_encrypt : cli_decrypt;
        QVERIFY(!window.rows.isEmpty());
        QCOMPARE(cli.status, window.status);
        QCOMPARE(cli.rows, window.rows);
        QCOMPARE(shown_counts(cli.counts), shown_counts(window.counts));
    }
};

QTEST_MAIN(AccountTreeTest)
#include "account_tree_test.moc"
