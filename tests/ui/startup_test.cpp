// Start-up helpers: where resources are looked up, and the process hardening against core files.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/process_setup.h"
#include "app/res_path.h"

using quillvane::Platform;

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void resource_dir_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("create");    // folder made below the temp dir, or empty for none
        QTest::addColumn<QString>("expected");  // resource folder below the temp dir, or empty for none
        const int posix = static_cast<int>(Platform::Posix);
        const int win = static_cast<int>(Platform::Windows);
        QTest::newRow("posix packaged") << posix << "share/quillvane"
                                        << "share/quillvane";
        QTest::newRow("posix build folder") << posix << ""
                                            << "";
        QTest::newRow("posix ignores the windows folder") << posix << "bin/resources"
                                                          << "";
        QTest::newRow("windows packaged") << win << "bin/resources"
                                          << "bin/resources";
        QTest::newRow("windows build folder") << win << ""
                                              << "";
        QTest::newRow("windows ignores the posix folder") << win << "share/quillvane"
                                                          << "";
    }

    // The program is taken to live in <tmp>/bin.
    void resource_dir() {
        QFETCH(int, platform);
        QFETCH(QString, create);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir root(tmp.path());
        QVERIFY(root.mkpath(QStringLiteral("bin")));
        if (!create.isEmpty()) {
            QVERIFY(root.mkpath(create));
        }
        const auto dir = quillvane::_resource_dir_for(root.filePath(QStringLiteral("bin")),
                                                      static_cast<Platform>(platform));
        if (expected.isEmpty()) {
            QVERIFY(!dir);
        } else {
            QVERIFY(dir);
            QCOMPARE(*dir, QDir::cleanPath(root.filePath(expected)));
        }
    }

    // Run from the build folder there is no resource folder: the icon is looked up beside the program,
    // whether it exists or not.
    void res_path_beside_program() {
        const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath("icon.ico");
        QCOMPARE(quillvane::_res_path(QStringLiteral("icon.ico")), expected);
        QCOMPARE(quillvane::_res_path(QStringLiteral("missing.bin")),
                 QDir(QCoreApplication::applicationDirPath()).filePath("missing.bin"));
    }

    void no_core_files_after_hardening() {
        quillvane::_set_app_user_model_id();  // nothing to do here; must not fail
        quillvane::_disable_process_dumps();
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &now), 0);
        QCOMPARE(now.rlim_cur, rlim_t{0});
        QCOMPARE(now.rlim_max, rlim_t{0});
        // Raising it again needs privileges; a second call changes nothing and does not fail.
        quillvane::_disable_process_dumps();
        QCOMPARE(::getrlimit(RLIMIT_CORE, &now), 0);
        QCOMPARE(now.rlim_max, rlim_t{0});
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"
