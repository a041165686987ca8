// Reading the folder field as a user means it.
#include "ui/folder_text.h"

#include <exception>

#include "common/log.h"
#include "fs/platform.h"

namespace quillvane {

QString _expand_home(const QString& typed, const QString& home) {
    if (typed == QStringLiteral("~")) {
        return home;
    }
    if (typed.startsWith(QStringLiteral("~/")) || typed.startsWith(QStringLiteral("~\\"))) {
        return home + typed.mid(1);
    }
    return typed;
}

bool _is_existing_folder(const std::filesystem::path& folder) {
    try {
        return os::is_folder(folder);
    } catch (const std::exception& e) {
        log_debug("Folder status not readable: %s", std::string(e.what()));
        return false;
    }
}

}  // namespace quillvane
