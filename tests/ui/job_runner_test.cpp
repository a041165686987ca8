// The window's adapter of the job core, on a QThread of its own as the window runs it: the core's
// events become the window's signals, queued to this thread in the order sent.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <string>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "tests/ui/window_files.h"
#include "ui/job_runner.h"

using quillvane::Job;
using quillvane::JobRunner;
using quillvane::JobSettings;
using quillvane::SecretBytes;
using quillvane::test::is_container_name;
using quillvane::test::snapshot;
using quillvane::test::write_file;

namespace {

JobSettings key_job(Job job, const QString& folder, char key) {
    JobSettings s;
    s.job = job;
    s.folder = quillvane::path_from_utf8(folder.toStdString());
    s.filekey = SecretBytes(std::string(32, key));
    return s;
}

JobSettings password_job(Job job, const QString& folder, const char* password) {
    JobSettings s = key_job(job, folder, 'k');
    s.filekey.reset();
    s.password = SecretBytes(std::string(password));
    s.t = 1;
    s.m = 32768;
    s.p = 1;
    return s;
}

// Runs a job as the window does and returns its signals as this thread receives them; runs of
// byte_progress become "B".
QStringList run(JobSettings settings) {
    QThread thread;
    auto* runner = new JobRunner(std::move(settings));
    runner->moveToThread(&thread);
    QStringList got;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&thread, &QThread::started, runner, &JobRunner::run);
    QObject::connect(runner, &JobRunner::finished, &thread, &QThread::quit);
    QObject::connect(runner, &JobRunner::finished, runner, &QObject::deleteLater);
    QObject::connect(runner, &JobRunner::started, &receiver,
                     [&](int n) { got << QStringLiteral("started(%1)").arg(n); });
    QObject::connect(runner, &JobRunner::progress, &receiver,
                     [&](int current, int total, const QString& name) {
                         got << QStringLiteral("progress(%1,%2,%3)").arg(current).arg(total).arg(name);
                     });
    QObject::connect(runner, &JobRunner::byte_progress, &receiver, [&](quint64, quint64) {
        if (got.isEmpty() || got.last() != QStringLiteral("B")) {
            got << QStringLiteral("B");
        }
    });
    QObject::connect(runner, &JobRunner::file_failed, &receiver,
                     [&](const QString& path, const QString& reason) {
                         got << QStringLiteral("failed(%1,%2)").arg(QFileInfo(path).fileName(), reason);
                     });
    QObject::connect(runner, &JobRunner::status, &receiver,
                     [&](const QString& message) { got << QStringLiteral("status(%1)").arg(message); });
    QObject::connect(runner, &JobRunner::refused, &receiver,
                     [&](const QString& message) { got << QStringLiteral("refused(%1)").arg(message); });
    // The figure depends on the machine: only where it comes.
    QObject::connect(runner, &JobRunner::remaining, &receiver, [&](qint64 seconds) {
        QVERIFY(seconds >= 0);
        got << QStringLiteral("remaining");
    });
    QObject::connect(runner, &JobRunner::finished, &receiver, [&](int ok, int err, bool cancelled) {
        got << QStringLiteral("finished(%1,%2,%3)").arg(ok).arg(err).arg(cancelled ? "true" : "false");
        loop.quit();
    });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    while (!thread.wait(10)) {
        QCoreApplication::processEvents();
    }
    return got;
}

}  // namespace

class JobRunnerTest : public QObject {
    Q_OBJECT

  private slots:
    // Each file between its two progress signals; a failed one with its reason and its status text
    // before the second; one finished last.
    void signals_in_the_windows_order() {
        QTemporaryDir tmp;
        QVERIFY(write_file(tmp.filePath(QStringLiteral("a.txt")), QByteArray(4096, '1')));
        QVERIFY(write_file(tmp.filePath(QStringLiteral("b.txt")), QByteArray(4096, '2')));
        QCOMPARE(run(key_job(Job::ENCRYPT, tmp.path(), 'k')),
                 (QStringList{"started(2)", "progress(0,2,a.txt)", "B", "progress(1,2,a.txt)",
                              "progress(1,2,b.txt)", "B", "progress(2,2,b.txt)", "finished(2,0,false)"}));

        // One container left, one of its ciphertext bytes flipped: its key check passes, its frame fails.
        QVERIFY(QFile::remove(tmp.filePath(snapshot(tmp.path()).firstKey())));
        const QString c = snapshot(tmp.path()).firstKey();
        QVERIFY(is_container_name(c));
        QFile container(tmp.filePath(c));
        QVERIFY(container.open(QIODevice::ReadWrite));
        QByteArray bytes = container.readAll();
        bytes[bytes.size() - 200] = static_cast<char>(bytes[bytes.size() - 200] ^ 0x01);
        QVERIFY(container.seek(0) && container.write(bytes) == bytes.size());
        container.close();
        QCOMPARE(run(key_job(Job::DECRYPT, tmp.path(), 'k')),
                 (QStringList{"started(1)", QStringLiteral("progress(0,1,%1)").arg(c), "B",
                              QStringLiteral("failed(%1,Damaged or altered)").arg(c),
                              "status(Error: integrity/authentication failed (GCM/HMAC).)",
                              QStringLiteral("progress(1,1,%1)").arg(c), "finished(0,1,false)"}));
    }

    // A password job's estimate follows each file; a secret that does not open the first container
    // ends the job at once, its message both the status text and the refusal.
    void estimate_and_wrong_secret() {
        QTemporaryDir tmp;
        QVERIFY(write_file(tmp.filePath(QStringLiteral("a.txt")), "one"));
        QVERIFY(write_file(tmp.filePath(QStringLiteral("b.txt")), "two"));
        QCOMPARE(run(password_job(Job::ENCRYPT, tmp.path(), "right")),
                 (QStringList{"started(2)", "progress(0,2,a.txt)", "B", "progress(1,2,a.txt)", "remaining",
                              "progress(1,2,b.txt)", "B", "progress(2,2,b.txt)", "finished(2,0,false)"}));

        const QString message = QStringLiteral("The password or key does not open %1. Nothing was changed.");
        const QStringList wrong = run(password_job(Job::DECRYPT, tmp.path(), "wrong"));
        QCOMPARE(wrong.size(), 4);
        QCOMPARE(wrong.front(), QStringLiteral("started(2)"));
        QVERIFY2(wrong[1].startsWith(QStringLiteral("status(The password or key does not open ")),
                 qPrintable(wrong[1]));
        QCOMPARE(wrong[2], QStringLiteral("refused(") + wrong[1].mid(7));
        QCOMPARE(wrong.back(), QStringLiteral("finished(0,1,false)"));
        QVERIFY(wrong[1] == QStringLiteral("status(") + message.arg(QStringLiteral("a.txt")) + ")" ||
                wrong[1] == QStringLiteral("status(") + message.arg(QStringLiteral("b.txt")) + ")");
    }

    // Settings the core refuses start nothing: the runner is never made.
    void refuses_settings_out_of_range() {
        QTemporaryDir tmp;
        JobSettings s = key_job(Job::ENCRYPT, tmp.path(), 'k');
        s.chunk_bytes = 0;
        QVERIFY_THROWS_EXCEPTION(quillvane::FormatError, JobRunner{std::move(s)});
    }
};

QTEST_GUILESS_MAIN(JobRunnerTest)
#include "job_runner_test.moc"
