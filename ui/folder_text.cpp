// Reading the folder field as a user means it.
#include "ui/folder_text.h"

#include <exception>

#include <QDir>
#include <QFileInfo>

#include "common/log.h"
#include "common/text.h"
#include "fs/platform.h"

namespace quillvane {

// Interprets paths that a user types or hands over as folders. _expand_home works on the text
// alone, while _folder_from_paths asks the file system about one path after another until a folder
// turns up, and _folder_pick_text words its result. A standard exception thrown while a status is
// read is logged and the path counts as no folder.
QString _expand_home(const QString& typed, const QString& home) {
    if (typed == QStringLiteral("~")) {
        return home;
    }
    if (typed.startsWith(QStringLiteral("~/")) || typed.startsWith(QStringLiteral("~\\"))) {
        // Drops just the "~" and keeps the separator: "~/docs" with home "/home/u" gives
        // "/home/u/docs".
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

std::optional<FolderPick> _folder_from_paths(const QStringList& paths) {
    std::optional<FolderPick> file_pick;
    for (const QString& given : paths) {
        if (given.isEmpty()) {
            continue;
        }
        const std::filesystem::path path = path_from_utf8(given.toStdString());
        std::optional<os::FileStatus> st;
        try {
            st = os::status(path);
        } catch (const std::exception& e) {
            log_debug("Dropped path not readable: %s", std::string(e.what()));
            continue;
        }
        if (!st) {
            continue;
        }
        if (st->type == os::FileType::Directory) {
            // Returning at once lets a folder win over a file seen earlier; the file is used only
            // after the whole list has been tried.
            return FolderPick{given, QString(), paths.size()};
        }
        if (st->type == os::FileType::Regular && !file_pick) {
            const QFileInfo info(given);
            file_pick = FolderPick{QDir::cleanPath(info.absolutePath()), info.fileName(), paths.size()};
        }
    }
    return file_pick;
}

QString _folder_pick_text(const FolderPick& pick) {
    QString text = QStringLiteral("Selected folder: ") + pick.folder;
    // items counts every given path, empty and unreadable ones too, and this note takes the place
    // of the file's name.
    if (pick.items > 1) {
        text += QStringLiteral(" (the first folder of %1 items)").arg(pick.items);
    } else if (!pick.from_file.isEmpty()) {
        text += QStringLiteral(" (the folder of %1)").arg(pick.from_file);
    }
    return text;
}

}  // namespace quillvane
