// Locating the resource folder of the packaged application, or the program's own folder.
#include "app/res_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillvane {

std::optional<QString> _resource_dir_for(const QString& app_dir, Platform platform) {
    const QString relative =
        platform == Platform::Windows ? QStringLiteral("resources") : QStringLiteral("../share/quillvane");
    const QString dir = QDir::cleanPath(app_dir + QLatin1Char('/') + relative);
    if (!QFileInfo(dir).isDir()) {
        return std::nullopt;
    }
    return dir;
}

QString _res_path(const QString& name) {
    const QString app_dir = QCoreApplication::applicationDirPath();
    const QString dir = _resource_dir_for(app_dir, HOST_PLATFORM).value_or(app_dir);
    return QDir(dir).filePath(name);
}

}  // namespace quillvane
