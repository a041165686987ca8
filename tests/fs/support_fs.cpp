#include "fs/support_fs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace quillvane::testing {

namespace {

class CaptureSink final : public LogSink {
  public:
    explicit CaptureSink(std::shared_ptr<std::vector<LogRecord>> records) : records_(std::move(records)) {}
    void write(const LogRecord& record) override { records_->push_back(record); }

  private:
    std::shared_ptr<std::vector<LogRecord>> records_;
};

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvfs-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests leave read-only files and folders behind; make everything removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint32_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + p.string());
    }
    return static_cast<std::uint32_t>(st.st_mode & 07777);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

LogCapture::LogCapture() : records_(std::make_shared<std::vector<LogRecord>>()) {
    logger_detach_outputs();
    logger_attach(std::make_unique<CaptureSink>(records_), LogLevel::Debug);
}

LogCapture::~LogCapture() {
    logger_detach_outputs();
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (const LogRecord& r : *records_) {
        out.push_back(std::string(log_level_name(r.level)) + ": " + r.message);
    }
    return out;
}

void LogCapture::clear() {
    records_->clear();
}

TmpfsMount::TmpfsMount(std::filesystem::path dir, std::uint64_t size_bytes) : dir_(std::move(dir)) {
    if (!running_as_root()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string opts = "size=" + std::to_string(size_bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) {
        ::umount2(dir_.c_str(), MNT_DETACH);
    }
}

}  // namespace quillvane::testing
