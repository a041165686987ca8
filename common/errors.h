// The failure kinds of the whole system: one exception hierarchy, each kind carrying its message.
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// A container that ends early: a kind of FormatError that reads as one in every message and log line.
class CutShortError : public FormatError {
  public:
    using FormatError::FormatError;
};

// A container made with the other kind of secret (a password where a key file was used, or the other
// way round): a kind of FormatError that reads as one everywhere.
class KeyModeError : public FormatError {
  public:
    using FormatError::FormatError;
};

// A file-system failure; the message carries the operating system's text. When it comes from an OS
// error, the error and the path concerned are kept too, so that a reason can be worded without the text.
class IoError : public Error {
  public:
    using Error::Error;
    IoError(const std::string& message, std::error_code os_error, std::filesystem::path path)
        : Error(message), os_error_(os_error), path_(std::move(path)) {}
    const char* kind() const noexcept override { return "IoError"; }
    // No error (value 0) when the failure did not come from the OS.
    const std::error_code& os_error() const noexcept { return os_error_; }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::error_code os_error_;
    std::filesystem::path path_;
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
