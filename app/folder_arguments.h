// The program's one kind of argument: the folder of a job, as a file manager's "Open with" passes it.
#pragma once

#include <QStringList>

namespace quillvane {

// The paths among the arguments (the program's name first) once the toolkit has taken its own options:
// every argument that does not begin with "-", and every one after "--".
QStringList _folder_arguments(const QStringList& arguments);

}  // namespace quillvane
