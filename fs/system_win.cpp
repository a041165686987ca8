// The operating system's calls beyond the file system, on Windows.
// windows.h first: the other SDK headers build on it.
#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <limits>
#include <string>

#include "common/errors.h"
#include "fs/system.h"

namespace quillvane::os {

// Three independent wrappers around Windows calls that hand back standard C++ types and share no
// state. They treat failure differently: random_bytes throws, process_start_argument returns
// nothing, and local_time falls back to UTC.
void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The API takes a 32-bit length, so a span longer than 4294967295 bytes is filled over
        // several calls; an empty span makes none.
        const std::size_t step = std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max());
        const NTSTATUS st = ::BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(step),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            throw InternalError("OS random source failed (BCryptGenRandom)");
        }
        done += step;
    }
}

std::optional<std::filesystem::path> process_start_argument() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> first;
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != L'\0') {
        // Copied before LocalFree, which releases the strings along with the array.
        first = std::filesystem::path(std::wstring(argv[0]));
    }
    ::LocalFree(argv);
    return first;
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    // Microsoft's argument order: the result comes first.
    if (::localtime_s(&out, &t) != 0) {
        ::gmtime_s(&out, &t);
    }
    return out;
}

}  // namespace quillvane::os
