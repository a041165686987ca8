// A chain of nested folders that reaches beyond the system's path limit, with a file at its bottom: made,
// read and removed through calls relative to open folders, since no whole path that long reaches the
// system. POSIX only.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillvane::test {

inline constexpr const char* DEEP_FILE_NAME = "deep.txt";

namespace deep_chain_internal {

inline std::string folder_name() {
    return std::string(250, 'd');
}

// An open descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

inline Fd open_folder_at(int at, const char* name) {
    return Fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace deep_chain_internal

// `levels` nested folders of 250-character names below `top`, and DEEP_FILE_NAME holding `content` in
// the last one; returns the last folder's path. About 17 levels pass the 4,096 bytes of PATH_MAX.
// std::system_error on any failure.
inline std::filesystem::path make_deep_chain(const std::filesystem::path& top, int levels,
                                             std::string_view content = {}) {
    using deep_chain_internal::Fd;
    const std::string name = deep_chain_internal::folder_name();
    const auto fail = [](const char* what) { throw std::system_error(errno, std::generic_category(), what); };
    std::filesystem::path p = top;
    Fd fd = deep_chain_internal::open_folder_at(AT_FDCWD, top.c_str());
    if (fd.get() < 0) {
        fail("open the top of the chain");
    }
    for (int i = 0; i < levels; ++i) {
        if (::mkdirat(fd.get(), name.c_str(), 0700) != 0) {
            fail("mkdirat");
        }
        fd = deep_chain_internal::open_folder_at(fd.get(), name.c_str());
        if (fd.get() < 0) {
            fail("openat");
        }
        p /= name;
    }
    const Fd file(::openat(fd.get(), DEEP_FILE_NAME, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (file.get() < 0 ||
        ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        fail("write the deep file");
    }
    return p;
}

// The first folder from `top` down to `deep` whose path reaches PATH_MAX: where a walk must stop.
inline std::filesystem::path first_too_long(const std::filesystem::path& top,
                                            const std::filesystem::path& deep) {
    std::filesystem::path p = top;
    for (const std::filesystem::path& part : deep.lexically_relative(top)) {
        p /= part;
        if (p.native().size() >= PATH_MAX) {
            break;
        }
    }
    return p;
}

// The content of the file at the bottom of a chain of `levels` folders below `top`; no value when the
// chain or the file is not there.
inline std::optional<std::string> read_deep_file(const std::filesystem::path& top, int levels) {
    using deep_chain_internal::Fd;
    const std::string name = deep_chain_internal::folder_name();
    Fd fd = deep_chain_internal::open_folder_at(AT_FDCWD, top.c_str());
    for (int i = 0; i < levels && fd.get() >= 0; ++i) {
        fd = deep_chain_internal::open_folder_at(fd.get(), name.c_str());
    }
    if (fd.get() < 0) {
        return std::nullopt;
    }
    const Fd file(::openat(fd.get(), DEEP_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Removes the entry `name` of the open folder `at` and, for a folder, everything below it, however deep:
// each folder is entered by its descriptor. Links are removed, never followed. False on any failure.
inline bool remove_below(int at, const char* name) {
    using deep_chain_internal::Fd;
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(at, name, 0) == 0;
    }
    Fd fd = deep_chain_internal::open_folder_at(at, name);
    if (fd.get() < 0) {
        return false;
    }
    // The listing gets a descriptor of its own: closedir closes it.
    DIR* listing = ::fdopendir(::dup(fd.get()));
    if (listing == nullptr) {
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view entry = e->d_name;
        if (entry != "." && entry != "..") {
            ok = remove_below(fd.get(), e->d_name) && ok;
        }
    }
    ::closedir(listing);
    return ok && ::unlinkat(at, name, AT_REMOVEDIR) == 0;
}

// Removes `path` with everything below it, however deep; false on any failure.
inline bool remove_deep_tree(const std::filesystem::path& path) {
    return remove_below(AT_FDCWD, path.c_str());
}

}  // namespace quillvane::test
