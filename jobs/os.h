// The few operating-system calls of the jobs layer that std::filesystem does not offer.
//
// Free of ICU, OpenSSL and Qt, so that the Windows implementation builds with the Windows SDK alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane {

// Windows: the entry carries FILE_ATTRIBUTE_REPARSE_POINT (a link at its end is not followed).
// False on other systems and on any failure.
bool _is_reparse_point(const std::filesystem::path& p);

// The path of the running executable as the OS reports it, or no value.
std::optional<std::filesystem::path> _running_executable();

// The program's first command-line argument as the OS recorded it, or no value.
std::optional<std::filesystem::path> _process_start_argument();

// Broken-down local time of `t`.
std::tm _local_time(std::time_t t);

// A file opened for appending, created when missing (owner-only where the OS has permission bits).
class AppendFile {
  public:
    // IoError with the OS text when the file cannot be opened or created.
    static AppendFile open(const std::filesystem::path& path);

    AppendFile() = default;
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    bool is_open() const;
    // The current size of the file; IoError on failure.
    std::uint64_t size();
    // Writes every byte at the end of the file; IoError on failure.
    void write_all(std::string_view data);
    void close() noexcept;

  private:
#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle CLOSED = nullptr;
#else
    using Handle = int;
    static constexpr Handle CLOSED = -1;
#endif
    AppendFile(Handle handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    Handle handle_ = CLOSED;
    std::filesystem::path path_;
};

}  // namespace quillvane
