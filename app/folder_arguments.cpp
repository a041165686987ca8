// Reading the FOLDER arguments.
#include "app/folder_arguments.h"

namespace quillvane {

QStringList _folder_arguments(const QStringList& arguments) {
    QStringList paths;
    bool options_end = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Only the first "--" is dropped, and later ones count as paths: after the program's name,
        // "-x a -- -b --" gives "a", "-b" and "--".
        if (!options_end && arg == QStringLiteral("--")) {
            options_end = true;
        } else if (options_end || !arg.startsWith(QLatin1Char('-'))) {
            paths << arg;
        }
    }
    return paths;
}

}  // namespace quillvane
