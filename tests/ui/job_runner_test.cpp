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
        QVERIFY(write_file(tmp.filePath(QStringLiteral("a.txt")), "one"));
        QVERIFY(write_file(tmp.filePath(QStringLiteral("b.txt")), "two"));
        QCOMPARE(run(key_job(Job::ENCRYPT, tmp.path(), 'k')),
                 (QStringList{"started(2)", "progress(0,2,a.txt)", "B", "progress(1,2,a.txt)",
                              "progress(1,2,b.txt)", "B", "progress(2,2,b.txt)", "finished(2,0,false)"}));

        QVERIFY(QFile::remove(tmp.filePath(snapshot(tmp.path()).firstKey())));
        const QString c = snapshot(tmp.path()).firstKey();
        QVERIFY(is_container_name(c));
        QCOMPARE(run(key_job(Job::DECRYPT, tmp.path(), 'x')),
                 (QStringList{"started(1)", QStringLiteral("progress(0,1,%1)").arg(c),
                              QStringLiteral("failed(%1,Wrong password or key)").arg(c),
                              "status(Error: invalid password/key (KCV).)",
                              QStringLiteral("progress(1,1,%1)").arg(c), "finished(0,1,false)"}));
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
