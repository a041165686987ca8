// Where the application's read-only resource files (the icon) are found.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>

#include "common/platform.h"

namespace quillvane {

// The resource folder that the packaged application keeps beside the program whose folder is `app_dir`:
// "resources" under it on Windows, "../share/quillvane" from it elsewhere. Nothing when that folder does
// not exist, as when the program runs from its build folder.
std::optional<QString> _resource_dir_for(const QString& app_dir, Platform platform);

// The resource folder of the running program, as the job's file selection compares paths; nothing when
// running unpackaged. Needs the application object.
std::optional<std::filesystem::path> _resource_dir();

// The path of the resource file `name`: in the resource folder, or beside the program when there is no
// resource folder. The file itself is not checked. Needs the application object.
QString _res_path(const QString& name);

}  // namespace quillvane
