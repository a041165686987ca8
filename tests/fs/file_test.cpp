// The open calls of files the system reads or appends to: never blocking, and only regular files.
#include "fs/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "common/errors.h"
#include "fs/support_fs.h"

namespace quillvane {
namespace {

using testing::TempDir;
using testing::write_file;

// A FIFO would make a blocking open wait for the other end for ever; a device or a folder is not a
// file either. Each is refused at once, by what the open descriptor says, with one message.
TEST(FileTest, OnlyRegularFilesAreOpenedAndNothingBlocks) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    struct Row {
        const char* what;
        std::filesystem::path path;
        std::function<File(const std::filesystem::path&)> open;
    };
    const std::vector<Row> rows = {
        {"FIFO for reading", dir / "fifo", File::open_read},
        {"FIFO for appending, no reader", dir / "fifo", File::open_append},
        {"device for reading", "/dev/null", File::open_read},
        {"device for appending", "/dev/null", File::open_append},
        {"folder for reading", dir / "folder", File::open_read},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        try {
            r.open(r.path);
            ADD_FAILURE() << "opened";
        } catch (const IoError& e) {
            EXPECT_EQ(std::string(e.what()), "Not a regular file: " + r.path.string());
        }
    }
    // A FIFO with a reader on the other end is refused the same way.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_THROW(File::open_append(dir / "fifo"), IoError);
    ::close(reader);

    // A regular file reads and appends as before, blocking as usual.
    write_file(dir / "f", "ab");
    {
        File f = File::open_append(dir / "f");
        const std::string more = "cd";
        f.write(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
    }
    File in = File::open_read(dir / "f");
    std::array<std::uint8_t, 8> buf{};
    EXPECT_EQ(in.read(buf), 4U);
}

// A write past the cache that the file system refuses (here: not a whole block) is made through the
// cache instead, and so is every write after it; nothing is lost or doubled.
TEST(FileTest, ARefusedDirectWriteGoesThroughTheCache) {
    TempDir dir;
    File f = File::create_new(dir / "f");
    if (!f.write_direct(true)) {
        GTEST_SKIP() << "this file system takes no direct writes";
    }
    const std::string text = "not a whole block";
    f.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_FALSE(f.writes_direct());
    f.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 4));
    f.fsync();
    f.close();
    EXPECT_EQ(testing::read_file(dir / "f"), text + "not ");
}

// Dropping what has been read from the cache changes nothing that is read, before or after a seek.
TEST(FileTest, DroppingBehindTheReadsKeepsEveryByte) {
    TempDir dir;
    std::string content(20 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + i / 4096);
    }
    write_file(dir / "f", content);
    File f = File::open_read(dir / "f");
    f.drop_behind();
    std::string back(content.size(), '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(back.data());
    f.seek(content.size() - 100);
    EXPECT_EQ(f.read(std::span(out + content.size() - 100, 100)), 100U);
    f.seek(0);
    for (std::size_t at = 0; at < content.size() - 100;) {
        at += f.read(std::span(out + at, std::min<std::size_t>(3 << 20, content.size() - 100 - at)));
    }
    EXPECT_TRUE(back == content);
}

}  // namespace
}  // namespace quillvane
