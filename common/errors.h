// The failure kinds of the whole system: one exception hierarchy, each kind carrying its message.
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillvane {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    // The kind's name as the run log writes it in a failure description.
    virtual const char* kind() const noexcept = 0;
};

// An invalid parameter, size or container content.
class FormatError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "FormatError"; }
};

// Name and extension longer than the inner metadata record allows.
class MetaHeaderTooLargeError : public FormatError {
  public:
    using FormatError::FormatError;
    const char* kind() const noexcept override { return "MetaHeaderTooLargeError"; }
};

// A file-system failure; the message carries the operating system's text.
class IoError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "IoError"; }
};

// An environment or internal failure, including a failure of Argon2id itself.
class InternalError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "InternalError"; }
};

// The key check value does not match: wrong password or key.
class KCVError : public Error {
  public:
    using Error::Error;
    const char* kind() const noexcept override { return "KCVError"; }
};

// A GCM tag, the stream digest, the file MAC or the footer summary does not match.
class IntegrityError : public Error {
  public:
    IntegrityError() : Error("") {}
    using Error::Error;
    const char* kind() const noexcept override { return "IntegrityError"; }
};

// The user asked to stop.
class CancelledError : public Error {
  public:
    CancelledError() : Error("") {}
    const char* kind() const noexcept override { return "CancelledError"; }
};

// "[Errno 2] No such file or directory: 'path'": the OS text of errno `err` about `path`.
IoError io_error_from_errno(int err, const std::filesystem::path& path);
IoError io_error_from_errno(int err, const std::filesystem::path& path, const std::filesystem::path& path2);
// The same from a standard-library error code (std::filesystem reports those).
IoError io_error_from_code(const std::error_code& ec, const std::filesystem::path& path);

// "Not a regular file: <path>": a FIFO, device, socket or folder where a file to read or append to
// was expected.
IoError not_a_regular_file(const std::filesystem::path& path);

// "Kind: message" of any failure, for the line after an ERROR record.
std::string describe_failure(const std::exception& failure);

}  // namespace quillvane
