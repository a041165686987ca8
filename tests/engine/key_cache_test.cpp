// The job's key cache, the master key derived once for a job, and the memory check before Argon2id.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/errors.h"
#include "engine/container_keys.h"
#include "engine/derived_key.h"
#include "engine/kdf_memory.h"
#include "engine/key_cache.h"
#include "engine/support_pipeline.h"

namespace quillvane {
namespace {

using namespace test;

using SaltBytes = std::array<std::uint8_t, SALT_LEN>;

// A header made for `secret` as a writer would make it, with the salt and parameters given.
EncHeader header_for(std::uint8_t mode, const SaltBytes& salt, std::uint32_t t, std::uint32_t m,
                     std::uint32_t p) {
    const Key master =
        mode == MODE_PASSWORD
            ? derive_key_argon2id(PASSWORD.view(), salt, t, m, p)
            : derive_filekey_hkdf(std::span<const std::uint8_t, KEY_BYTES>(FILEKEY.span().data(), KEY_BYTES),
                                  salt);
    const Subkeys sub = derive_subkeys(master, salt);
    const auto kcv = compute_kcv(sub.k_kcv, build_header_ctx(mode, 1, 4, t, m, p, salt));
    Bytes bytes = build_header("a", ".txt", mode, t, m, p, salt, false, kcv);
    MemoryReader reader(bytes);
    return parse_header(reader);
}

SaltBytes salt_of(std::uint8_t b) {
    SaltBytes s{};
    s.fill(b);
    return s;
}

// A header that differs from a cached one in a single field has a master key of its own: serving the
// cached one would fail its key check, and the cache must derive anew.
TEST(KeyCache, NeverServesAKeyForOtherParameters) {
    struct Row {
        const char* what;
        std::uint8_t mode;
        std::uint8_t salt;
        std::uint32_t t, m, p;
        std::size_t derivations;  // Argon2id runs it costs (none in key-file mode)
    };
    const std::vector<Row> rows = {
        {"same slot", MODE_PASSWORD, 1, 1, 32768, 1, 0},
        {"another salt", MODE_PASSWORD, 2, 1, 32768, 1, 1},
        {"another t", MODE_PASSWORD, 1, 2, 32768, 1, 1},
        {"another m", MODE_PASSWORD, 1, 1, 32769, 1, 1},
        {"another p", MODE_PASSWORD, 1, 1, 32768, 2, 1},
        {"another key mode", MODE_FILEKEY, 1, 1, 32768, 1, 0},
    };
    const EncHeader base = header_for(MODE_PASSWORD, salt_of(1), 1, 32768, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KeyCache cache(&PASSWORD, &FILEKEY);
        const ContainerKeys first = cache.unlock(base);
        ASSERT_EQ(cache.derivations(), 1U);
        const EncHeader other = header_for(row.mode, salt_of(row.salt), row.t, row.m, row.p);
        const ContainerKeys keys = cache.unlock(other);
        EXPECT_EQ(cache.derivations(), 1U + row.derivations);
        const ContainerKeys reference = unlock_container(other, &PASSWORD, &FILEKEY);
        EXPECT_EQ(keys.k_aead, reference.k_aead);
        EXPECT_EQ(keys.k_filemac, reference.k_filemac);
        EXPECT_EQ(keys.k_aead == first.k_aead, std::string(row.what) == "same slot");
    }
}

TEST(KeyCache, AWrongSecretFailsTheKeyCheckEveryTimeButDerivesOnce) {
    const EncHeader hdr = header_for(MODE_PASSWORD, salt_of(3), 1, 32768, 1);
    KeyCache cache(&WRONG_PASSWORD, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(cache.unlock(hdr), KCVError);
    }
    EXPECT_EQ(cache.derivations(), 1U);
    KeyCache no_password(nullptr, &FILEKEY);
    EXPECT_THROW(no_password.unlock(hdr), FormatError);
}

// Small files of a job run on several threads at once: they all wait for one derivation.
TEST(KeyCache, ThreadsAskingForOneKeyShareOneDerivation) {
    const EncHeader a = header_for(MODE_PASSWORD, salt_of(4), 1, 32768, 1);
    const EncHeader b = header_for(MODE_PASSWORD, salt_of(5), 1, 32768, 1);
    const ContainerKeys expect_a = unlock_container(a, &PASSWORD, nullptr);
    KeyCache cache(&PASSWORD, nullptr);
    std::atomic<int> observed{0};
    cache.set_on_derivation([&](double seconds) {
        EXPECT_GE(seconds, 0.0);
        observed += 1;
    });
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const ContainerKeys k = cache.unlock(i % 2 == 0 ? a : b);
            if (i % 2 == 0 && k.k_aead == expect_a.k_aead) {
                right += 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(right.load(), 4);
    EXPECT_EQ(cache.derivations(), 2U);
    EXPECT_EQ(observed.load(), 2);
}

TEST(KeyCache, ACancelBeforeADerivationStartsIsNoticed) {
    const EncHeader hdr = header_for(MODE_PASSWORD, salt_of(6), 1, 32768, 1);
    KeyCache cache(&PASSWORD, nullptr);
    EXPECT_THROW(cache.unlock(hdr, [] { return true; }), CancelledError);
    EXPECT_EQ(cache.derivations(), 0U);
    // A key already known is served whatever the cancel says: the stream polls it next.
    cache.unlock(hdr);
    EXPECT_NO_THROW(cache.unlock(hdr, [] { return true; }));
}

TEST(KdfMemory, RefusesACostOverTheLeastOfTheFigures) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    struct Row {
        const char* what;
        os::MemoryFigures figures;
        std::optional<std::uint64_t> cap;
        std::uint32_t m_kib;
        const char* message;  // nullptr: accepted
    };
    const std::vector<Row> rows = {
        {"nothing known", {}, std::nullopt, 1048576, nullptr},
        {"free memory", {std::nullopt, 300 * MIB, std::nullopt}, std::nullopt, 262144, nullptr},
        {"free memory short",
         {std::nullopt, 255 * MIB, std::nullopt},
         std::nullopt,
         262144,
         "Needs 256 MiB to derive its key; 255 MiB available"},
        {"limit short",
         {std::nullopt, 4096 * MIB, 100 * MIB},
         std::nullopt,
         262144,
         "Needs 256 MiB to derive its key; 100 MiB available"},
        {"cap short", {std::nullopt, 4096 * MIB, std::nullopt}, 64, 65536, nullptr},
        {"cap short by one",
         {std::nullopt, 4096 * MIB, std::nullopt},
         63,
         65536,
         "Needs 64 MiB to derive its key; 63 MiB available"},
        {"part of a MiB counts whole", {}, 32, 32769, "Needs 33 MiB to derive its key; 32 MiB available"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto available = kdf_memory_available_mib(row.figures, row.cap);
        if (row.message == nullptr) {
            EXPECT_NO_THROW(check_kdf_memory(row.m_kib, available));
            continue;
        }
        try {
            check_kdf_memory(row.m_kib, available);
            ADD_FAILURE() << "accepted";
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    EXPECT_EQ(window_kdf_max_mib({}), 1024U);
    EXPECT_EQ(window_kdf_max_mib({16384 * MIB, std::nullopt, std::nullopt}), 8192U);
}

// A container whose header asks for more than the cap fails at once, through the reference path and
// through the cache alike, and no derivation is counted.
TEST(KdfMemory, AHeaderOverTheCapFailsBeforeItsDerivation) {
    const EncHeader hdr = header_for(MODE_PASSWORD, salt_of(7), 1, 65536, 1);
    const char* expected = "Needs 64 MiB to derive its key; 32 MiB available";
    try {
        unlock_container(hdr, &PASSWORD, nullptr, 32);
        ADD_FAILURE() << "accepted";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), expected);
    }
    KeyCache cache(&PASSWORD, nullptr, 32);
    try {
        cache.unlock(hdr);
        ADD_FAILURE() << "accepted";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), expected);
    }
    EXPECT_EQ(cache.derivations(), 0U);
}

// A real limit on the process: in a child with little data segment left, a header asking for 1 GiB is
// refused with the figure the platform gives, not with libargon2's failed allocation.
TEST(KdfMemory, TheProcessLimitIsReadBeforeAnyAllocation) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings count against the data limit";
#else
    const EncHeader hdr = header_for(MODE_PASSWORD, salt_of(8), 1, 32768, 1);
    EncHeader big = hdr;
    big.m = 1048576;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        rlimit rl{};
        // What the process uses now, plus 128 MiB.
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t vm_data_kib = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmData:", 0) == 0) {
                vm_data_kib = std::stoull(line.substr(7));
            }
        }
        rl.rlim_cur = rl.rlim_max = (vm_data_kib + 128 * 1024) * 1024;
        if (::setrlimit(RLIMIT_DATA, &rl) != 0) {
            out = "setrlimit failed";
        } else {
            try {
                unlock_container(big, &PASSWORD, nullptr);
                out = "accepted";
            } catch (const std::exception& e) {
                out = e.what();
            }
        }
        const auto written = ::write(fds[1], out.data(), out.size());
        static_cast<void>(written);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    const std::string head = "Needs 1024 MiB to derive its key; ";
    ASSERT_EQ(got.rfind(head, 0), 0U) << got;
    EXPECT_LE(std::stoull(got.substr(head.size())), 128U) << got;
#endif
}

// The containers of a job that derived its key once share salt and parameters, but each has its own
// nonce prefix and so its own content key; each opens alone through the reference path.
TEST(DerivedMasterKey, ContainersShareSaltAndParametersButNoContentKey) {
    TempDir dir;
    const DerivedMasterKey key = DerivedMasterKey::from_password(PASSWORD, 1, 32768, 1, std::nullopt);
    std::vector<std::filesystem::path> containers;
    for (int i = 0; i < 3; ++i) {
        const auto file = dir / ("f" + std::to_string(i) + ".txt");
        write_file(file, "content " + std::to_string(i));
        EncryptOptions o = fast_options();
        o.t = 9;  // not used: the key's parameters are
        containers.push_back(encrypt_file(file, key, o).container);
    }
    std::set<Bytes> prefixes;
    std::set<Bytes> content_keys;
    for (int i = 0; i < 3; ++i) {
        const EncHeader hdr = parse_header(containers[static_cast<std::size_t>(i)]);
        EXPECT_EQ(hdr.mode, MODE_PASSWORD);
        EXPECT_EQ(hdr.salt, key.salt());
        EXPECT_EQ(std::tie(hdr.t, hdr.m, hdr.p), std::make_tuple(1U, 32768U, 1U));
        const std::string bytes = read_file(containers[static_cast<std::size_t>(i)]);
        const std::size_t at = static_cast<std::size_t>(hdr.data_offset) + 9;
        const Bytes prefix(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + NONCE_PREFIX_LEN));
        prefixes.insert(prefix);
        const ContainerKeys keys = unlock_container(hdr, &PASSWORD, nullptr);
        const Key content = derive_aead_per_file(
            keys.k_aead, hdr.header_bytes,
            std::span<const std::uint8_t, NONCE_PREFIX_LEN>(prefix.data(), NONCE_PREFIX_LEN));
        content_keys.insert(Bytes(content.span().begin(), content.span().end()));

        const auto out = decrypt_file(containers[static_cast<std::size_t>(i)], &PASSWORD, nullptr, {}).output;
        EXPECT_EQ(read_file(out), "content " + std::to_string(i));
    }
    EXPECT_EQ(prefixes.size(), 3U);
    EXPECT_EQ(content_keys.size(), 3U);
}

}  // namespace
}  // namespace quillvane
