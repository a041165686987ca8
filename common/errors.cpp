// Rendering of OS failures as IoError texts, and failure descriptions for the log.
#include "common/errors.h"

#include <cstring>
#include <system_error>

#include "common/text.h"

namespace quillvane {

namespace {

std::string os_text(const std::error_code& ec) {
    return "[Errno " + std::to_string(ec.value()) + "] " + ec.message();
}

}  // namespace

IoError io_error_from_code(const std::error_code& ec, const std::filesystem::path& path) {
    // The message holds the display form of the path, while the error object keeps the path itself
    // unescaped.
    return IoError(os_text(ec) + ": '" + path_display(path) + "'", ec, path);
}

IoError io_error_from_errno(int err, const std::filesystem::path& path) {
    // errno values belong to the generic category; on Windows the system category would read the
    // same number as a Win32 code.
    return io_error_from_code(std::error_code(err, std::generic_category()), path);
}

IoError io_error_from_errno(int err, const std::filesystem::path& path, const std::filesystem::path& path2) {
    const std::error_code ec(err, std::generic_category());
    // Both paths appear in the message, but only the first is kept for path().
    return IoError(os_text(ec) + ": '" + path_display(path) + "' -> '" + path_display(path2) + "'", ec, path);
}

IoError not_a_regular_file(const std::filesystem::path& path) {
    // No OS call failed here, so os_error() stays 0 and path() stays empty.
    return IoError("Not a regular file: " + path_display(path));
}

std::string describe_failure(const std::exception& failure) {
    // Kinds that do not override kind() take their base's name: a CutShortError is described as
    // "FormatError: ...".
    if (const auto* known = dynamic_cast<const Error*>(&failure)) {
        return std::string(known->kind()) + ": " + known->what();
    }
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return std::string("MemoryError: ") + failure.what();
    }
    return std::string("Exception: ") + failure.what();
}

}  // namespace quillvane
