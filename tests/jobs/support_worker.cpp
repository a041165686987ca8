// The worker runner shared by the job tests.
#include "jobs/support_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

#include "common/log.h"
#include "common/text.h"
#include "engine/support_pipeline.h"

namespace quillvane::test {

namespace fs = std::filesystem;

namespace {

// Queued signals need the application object and an event loop on this (the interface) thread.
void ensure_application() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_worker";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app = new QCoreApplication(argc, argv);
        (void)app;
    }
}

// Cancels the worker when the `count`-th line announcing a published output is logged.
class CancelOnPublishedSink final : public LogSink {
  public:
    CancelOnPublishedSink(Worker* worker, int count) : worker_(worker), count_(count) {}
    void write(const LogRecord& record) override {
        if (record.message.starts_with("Encrypted (file-MAC saved)") ||
            record.message.starts_with("Decrypted (file-MAC verified)")) {
            if (++seen_ == count_) {
                worker_->cancel();
            }
        }
    }

  private:
    Worker* worker_;
    int count_;
    int seen_ = 0;
};

}  // namespace

// Runs `worker` as the window does (own QThread, started -> run, finished -> quit and deferred
// deletion) and returns its signals as this thread receives them; runs of byte_progress become "B".
std::vector<std::string> run_on_thread(Worker* worker, const Hook& hook, const Deadline& deadline) {
    ensure_application();
    QThread thread;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, worker, &Worker::run);
    QObject::connect(worker, &Worker::finished, &thread, &QThread::quit);
    QObject::connect(worker, &Worker::finished, worker, &QObject::deleteLater);

    std::vector<std::string> got;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(worker, &Worker::started, &receiver,
                     [&](int total) { got.push_back("started(" + std::to_string(total) + ")"); });
    QObject::connect(worker, &Worker::progress, &receiver, [&](int current, int total, const QString& name) {
        got.push_back("progress(" + std::to_string(current) + "," + std::to_string(total) + "," +
                      name.toStdString() + ")");
    });
    QObject::connect(worker, &Worker::byte_progress, &receiver, [&](quint64 done, quint64 total) {
        EXPECT_LE(done, total);
        if (got.empty() || got.back() != "B") {
            got.push_back("B");
        }
    });
    QObject::connect(
        worker, &Worker::file_failed, &receiver, [&](const QString& path, const QString& reason) {
            got.push_back("failed(" + std::filesystem::path(path.toStdString()).filename().string() + "," +
                          reason.toStdString() + ")");
        });
    QObject::connect(worker, &Worker::status, &receiver,
                     [&](const QString& message) { got.push_back("status(" + message.toStdString() + ")"); });
    QObject::connect(worker, &Worker::finished, &receiver, [&](int ok, int err, bool cancelled) {
        got.push_back("finished(" + std::to_string(ok) + "," + std::to_string(err) + "," +
                      (cancelled ? "true" : "false") + ")");
        loop.quit();
    });

    // Hooks run on the worker thread, at the moment the signal is sent.
    auto armed = std::make_shared<bool>(false);
    switch (hook.kind) {
        case Hook::None:
            break;
        case Hook::CancelBeforeStart:
            worker->cancel();
            break;
        case Hook::CancelOnFirstBytesOf:
            QObject::connect(
                worker, &Worker::progress, worker,
                [armed, hook](int current, int, const QString&) { *armed = current == hook.file - 1; },
                Qt::DirectConnection);
            QObject::connect(
                worker, &Worker::byte_progress, worker,
                [armed, worker](quint64, quint64) {
                    if (*armed) {
                        worker->cancel();
                    }
                },
                Qt::DirectConnection);
            break;
        case Hook::CancelAfterLastPollOf:
            logger_attach(std::make_unique<CancelOnPublishedSink>(worker, hook.file), LogLevel::Debug);
            break;
        case Hook::CancelOnStatus:
            QObject::connect(
                worker, &Worker::status, worker, [worker](const QString&) { worker->cancel(); },
                Qt::DirectConnection);
            break;
        case Hook::CancelOnProgress:
            QObject::connect(
                worker, &Worker::progress, worker,
                [worker, hook](int current, int, const QString&) {
                    if (current == hook.file) {
                        worker->cancel();
                    }
                },
                Qt::DirectConnection);
            break;
    }

    bool timed_out = false;
    QTimer::singleShot(deadline.ms, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    thread.start();
    loop.exec();
    if (timed_out) {
        worker->cancel();
        if (deadline.unblock) {
            deadline.unblock();
        }
    }
    // The thread's quit arrives through this thread's queue.
    while (!thread.wait(10)) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(timed_out) << "no finished signal";
    return got;
}

WorkerConfig keyfile_config(Job job, const std::filesystem::path& folder, int files_in_flight) {
    WorkerConfig c;
    c.job = job;
    c.folder = folder;
    c.filekey = FILEKEY;
    c.t = 1;
    c.m = 32768;
    c.p = 1;
    c.log_enabled = true;
    c.files_in_flight = files_in_flight;
    return c;
}

// Entries left inside any working folder below `dir`.
std::filesystem::path make_working_folder(const std::filesystem::path& folder) {
    const std::filesystem::path wf = folder / ".tmp_secure";
    std::filesystem::create_directories(wf);
    std::filesystem::permissions(wf, std::filesystem::perms::owner_all);
    return wf;
}

std::vector<std::string> working_folder_leftovers(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().parent_path().filename() == ".tmp_secure") {
            out.push_back(path_utf8(fs::relative(e.path(), dir)));
        }
    }
    return out;
}

}  // namespace quillvane::test
