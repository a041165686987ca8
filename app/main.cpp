// Start-up: process hardening, the application object, the window and the event loop.
#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include "app/folder_arguments.h"
#include "app/process_setup.h"
#include "app/res_path.h"
#include "common/limits.h"
#include "engine/format.h"
#include "jobs/program_paths.h"
#include "ui/window.h"

namespace quillvane {

// The container constants must agree with each other; a build that breaks them must not exist.
static_assert(MAX_INNER_META_TOTAL > 0 && MAX_INNER_META_TOTAL <= 65535,
              "MAX_INNER_META_TOTAL must fit in uint16.");
static_assert(NONCE_PREFIX_LEN + 4 == NONCE_LEN, "Nonce = 8B prefix + 4B counter must equal 12B.");

inline constexpr int WINDOW_WIDTH = 900;
inline constexpr int WINDOW_HEIGHT = 680;

}  // namespace quillvane

int main(int argc, char** argv) {
    using namespace quillvane;

    // Before the application object exists, so that every window of the process carries the identity.
    _set_app_user_model_id();
    _disable_process_dumps();
    // Recorded before anything can change the current folder: the job never selects the program itself.
    set_program_start(argc > 0 ? std::filesystem::path(argv[0]) : std::filesystem::path());

    // Qt takes its own standard options from the arguments; what is left may name the job's folder.
    QApplication app(argc, argv);
    // An installed copy never encrypts its own resources, even when a job's folder holds the installation.
    set_resource_folder(_resource_dir());

    // A missing or unreadable icon file gives an empty icon: the window opens all the same.
    const QIcon icon(_res_path(QStringLiteral("icon.ico")));
    QApplication::setWindowIcon(icon);

    Window window;
    // `quillvane FOLDER`, and "Open with" from a file manager: a folder fills the folder field, a file
    // its folder.
    if (const QStringList paths = _folder_arguments(QApplication::arguments()); !paths.isEmpty()) {
        window.choose_folder_from(paths, PathOrigin::ARGUMENTS);
    }
    window.setWindowIcon(icon);
    window.setWindowTitle(QStringLiteral("Quillvane v2.2"));
    window.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    // As high as the layout needs where the screen allows; on a low screen the middle part scrolls. Once
    // more when the event loop has laid out the styled widgets, whose sizes settle only then.
    const int available = window.screen() != nullptr ? window.screen()->availableGeometry().height() : 0;
    if (available > 0) {
        window.fit_height_to(available);
    }
    window.show();
    if (available > 0) {
        QTimer::singleShot(0, &window, [&window, available] { window.fit_height_to(available); });
    }

    return QApplication::exec();
}
