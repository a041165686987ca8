// Runs one fuzz target over its committed corpus and its reproducers, in the normal build: a fault that
// fuzzing once found stays fixed without clang. A broken property aborts with the input's path printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        ASSERT_FALSE(in.bad()) << file;
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << file;
    }
}

TEST(FuzzReplay, Corpus) {
    const auto files = files_in(QUILLVANE_FUZZ_CORPUS);
    ASSERT_FALSE(files.empty()) << "no seed corpus in " << QUILLVANE_FUZZ_CORPUS;
    replay(files);
}

TEST(FuzzReplay, Regressions) {
    replay(files_in(QUILLVANE_FUZZ_REGRESSIONS));
}

}  // namespace
