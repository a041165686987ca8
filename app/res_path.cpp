// Locating the resource folder of the packaged application, or the program's own folder.
#include "app/res_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "common/text.h"

namespace quillvane {

std::optional<QString> _resource_dir_for(const QString& app_dir, Platform platform) {
    const QString relative =
        platform == Platform::Windows ? QStringLiteral("resources") : QStringLiteral("../share/quillvane");
    // The ".." is resolved in the text alone, without following links: "/opt/q/bin" gives
    // "/opt/q/share/quillvane".
    const QString dir = QDir::cleanPath(app_dir + QLatin1Char('/') + relative);
    // A plain file of that name gives nothing, just as a missing folder does.
    if (!QFileInfo(dir).isDir()) {
        return std::nullopt;
    }
    return dir;
}

std::optional<std::filesystem::path> _resource_dir() {
    const std::optional<QString> dir =
        _resource_dir_for(QCoreApplication::applicationDirPath(), HOST_PLATFORM);
    // No fallback to the program's own folder, unlike in _res_path, so the caller can tell that no
    // resource folder exists.
    if (!dir) {
        return std::nullopt;
    }
    // toStdString gives UTF-8 whatever the locale.
    return path_from_utf8(dir->toStdString());
}

QString _res_path(const QString& name) {
    const QString app_dir = QCoreApplication::applicationDirPath();
    const QString dir = _resource_dir_for(app_dir, HOST_PLATFORM).value_or(app_dir);
    return QDir(dir).filePath(name);
}

}  // namespace quillvane
