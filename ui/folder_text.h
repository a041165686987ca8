// The folder field's text as a path: a leading "~" is the home folder.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace quillvane {

// "~" and "~/rest" (also "~\rest") with `home` in place of the "~"; every other text unchanged, so
// "~user" and "a/~" stay as typed.
QString _expand_home(const QString& typed, const QString& home);

// A folder exists at `folder`, links followed; false also when its status cannot be read.
bool _is_existing_folder(const std::filesystem::path& folder);

// The folder that paths given to the program or dropped on the window stand for: the first of them that
// is a folder (links followed), or else the folder of the first regular file. None when no path is
// either.
struct FolderPick {
    QString folder;       // as the path was given, or the file's folder
    QString from_file;    // the file's name when the folder is a file's; empty for a folder itself
    qsizetype items = 0;  // how many paths there were
};
std::optional<FolderPick> _folder_from_paths(const QStringList& paths);

// The status text of a pick: "Selected folder: {folder}", with a note when it came from a file or from
// one of several items.
QString _folder_pick_text(const FolderPick& pick);

}  // namespace quillvane
