// The folder field's text as a path: a leading "~" is the home folder.
#pragma once

#include <QString>

#include <filesystem>

namespace quillvane {

// "~" and "~/rest" (also "~\rest") with `home` in place of the "~"; every other text unchanged, so
// "~user" and "a/~" stay as typed.
QString _expand_home(const QString& typed, const QString& home);

// A folder exists at `folder`, links followed; false also when its status cannot be read.
bool _is_existing_folder(const std::filesystem::path& folder);

}  // namespace quillvane
