// The key schedule: parameter validation, determinism, what each key depends on, and the frozen labels.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/errors.h"
#include "engine/bytes.h"
#include "engine/key_schedule.h"
#include "engine/support_hex.h"

namespace quillvane {
namespace {

using test::hex;

// Each is the lowest value validate_argon_params accepts, which keeps the many Argon2id runs below
// short.
constexpr std::uint32_t T = 1, M = 32768, P = 1;  // small parameters: tests do not need the defaults

// The salt is one byte value repeated, so results are repeatable and two different fills always
// give two different salts.
std::array<std::uint8_t, SALT_LEN> salt_of(std::uint8_t fill) {
    std::array<std::uint8_t, SALT_LEN> s{};
    s.fill(fill);
    return s;
}

TEST(KeySchedule, ValidationBoundsAndOrder) {
    struct Row {
        std::uint64_t t, m, p;
        const char* message;  // nullptr: accepted
    };
    // Each bound is tried at its last accepted value and one step beyond. Rows with two bad values
    // fix the order of the checks: 0/1/1 reports t before m, and 5/1/99 reports m before p.
    const Row rows[] = {
        {1, 32768, 1, nullptr},
        {10, 1048576, 16, nullptr},
        {0, 32768, 1, "argon2.t poza zakresem (1..10)"},
        {11, 32768, 1, "argon2.t poza zakresem (1..10)"},
        {1, 32767, 1, "argon2.m (KiB) poza zakresem (32768..1048576)"},
        {1, 1048577, 1, "argon2.m (KiB) poza zakresem (32768..1048576)"},
        {1, 32768, 0, "argon2.p poza zakresem (1..16)"},
        {1, 32768, 17, "argon2.p poza zakresem (1..16)"},
        {0, 1, 1, "argon2.t poza zakresem (1..10)"},  // t and m both bad: t first
        {5, 1, 99, "argon2.m (KiB) poza zakresem (32768..1048576)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.t) + "/" + std::to_string(r.m) + "/" + std::to_string(r.p));
        if (r.message == nullptr) {
            EXPECT_NO_THROW(validate_argon_params(r.t, r.m, r.p));
            // Skips the message comparison, which has no text to compare for an accepted row.
            continue;
        }
        try {
            validate_argon_params(r.t, r.m, r.p);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST(KeySchedule, PasswordKeyIsDeterministicAndDependsOnEveryInput) {
    const auto salt = salt_of(7);
    const Key base = derive_key_argon2id("correct horse", salt, T, M, P);
    EXPECT_EQ(hex(base.span()), hex(derive_key_argon2id("correct horse", salt, T, M, P).span()));

    // Each key added below changes exactly one input of the base. A set drops duplicates, so if an
    // input were ignored its key would equal the base and the size would be 5 instead of 6.
    std::set<std::string> keys{hex(base.span())};
    keys.insert(hex(derive_key_argon2id("correct horse", salt_of(8), T, M, P).span()));
    keys.insert(hex(derive_key_argon2id("correct horse", salt, T + 1, M, P).span()));
    keys.insert(hex(derive_key_argon2id("correct horse", salt, T, M + 1024, P).span()));
    keys.insert(hex(derive_key_argon2id("correct horse", salt, T, M, P + 1).span()));
    keys.insert(hex(derive_key_argon2id("correct horsf", salt, T, M, P).span()));
    EXPECT_EQ(keys.size(), 6U);
}

TEST(KeySchedule, PasswordsAreNotNormalised) {
    const auto salt = salt_of(1);
    // Both spellings look the same on screen, but the first ends in the single code point U+00E9
    // (two bytes) and the second in e followed by U+0301 (three bytes). Normalising either would
    // change the key derived from it, and containers made with that password would no longer open.
    const Key precomposed = derive_key_argon2id("caf\u00e9", salt, T, M, P);
    const Key combining = derive_key_argon2id("cafe\u0301", salt, T, M, P);
    EXPECT_NE(hex(precomposed.span()), hex(combining.span()));
    // Nor trimmed.
    EXPECT_NE(hex(derive_key_argon2id(" pw", salt, T, M, P).span()),
              hex(derive_key_argon2id("pw", salt, T, M, P).span()));
}

TEST(KeySchedule, PerFileKeyBindsHeaderAndNoncePrefixOnly) {
    std::array<std::uint8_t, KEY_BYTES> filekey{};
    filekey.fill(0x42);
    const auto salt = salt_of(3);
    const Key master = derive_filekey_hkdf(filekey, salt);
    const Subkeys sub = derive_subkeys(master, salt);
    // The file-MAC key comes straight from the master key and the salt; it is not a member of
    // Subkeys.
    const Key mac = derive_filemac_key(master, salt);

    // The derivation takes the header as plain bytes and does not parse it, so any filler will do.
    // The length only has to cover index 72, changed below.
    Bytes header(77, 0x11);
    std::array<std::uint8_t, NONCE_PREFIX_LEN> prefix{};
    const std::string base = hex(derive_aead_per_file(sub.k_aead, header, prefix).span());

    Bytes changed_name = header;
    // One flipped bit, 0x11 to 0x10, must be enough to give another content key.
    changed_name[72] ^= 0x01;
    EXPECT_NE(hex(derive_aead_per_file(sub.k_aead, changed_name, prefix).span()), base);
    auto changed_prefix = prefix;
    changed_prefix[7] = 1;
    EXPECT_NE(hex(derive_aead_per_file(sub.k_aead, header, changed_prefix).span()), base);

    // The subkeys are pairwise distinct and do not depend on header or prefix (they take neither).
    const std::set<std::string> distinct{hex(sub.k_aead.span()), hex(sub.k_kcv.span()), hex(mac.span()),
                                         hex(master.span())};
    // The master key is in the set too, so this also shows that no subkey is simply the master key
    // passed on.
    EXPECT_EQ(distinct.size(), 4U);
}

TEST(KeySchedule, FrozenLabelsAndKeyFileChain) {
    // The labels are part of the container format: a change here makes every container unreadable.
    EXPECT_EQ(HKDF_INFO_FILEKEY, "Quillvane ENCV2 key-file master key");
    EXPECT_EQ(HKDF_INFO_AEAD, "Quillvane ENCV2 AEAD subkey");
    EXPECT_EQ(HKDF_INFO_KCV, "Quillvane ENCV2 KCV subkey");
    EXPECT_EQ(HKDF_INFO_FILEMAC, "Quillvane ENCV2 file-MAC subkey");
    EXPECT_EQ(HKDF_INFO_AEAD_PER_FILE, "Quillvane ENCV2 per-file AEAD key");
    // Keys derived from the same master key and salt are kept apart only by their labels. The set
    // drops duplicates, so five entries mean that no two labels are equal.
    const std::set<std::string_view> labels{HKDF_INFO_FILEKEY, HKDF_INFO_AEAD, HKDF_INFO_KCV,
                                            HKDF_INFO_FILEMAC, HKDF_INFO_AEAD_PER_FILE};
    EXPECT_EQ(labels.size(), 5U);

    // And the whole key-file chain, pinned end to end.
    std::array<std::uint8_t, KEY_BYTES> filekey{};
    // Counting bytes 00, 01, 02 and so on are all different, so a derivation that reordered or
    // repeated part of the key would miss the pinned values.
    for (std::size_t i = 0; i < filekey.size(); ++i) {
        filekey[i] = static_cast<std::uint8_t>(i);
    }
    const auto salt = salt_of(0xA5);
    const Key master = derive_filekey_hkdf(filekey, salt);
    const Subkeys sub = derive_subkeys(master, salt);
    const std::array<std::uint8_t, NONCE_PREFIX_LEN> prefix{1, 2, 3, 4, 5, 6, 7, 8};
    // Each step has its own pinned value, so a failure shows where the chain first departs. If the
    // master key is wrong, everything below it fails as well; if only one subkey is wrong, look at
    // its label or its derivation.
    EXPECT_EQ(hex(master.span()), "a70653da745f11b8ce7a79d6355f2322ca450e04beb54abe0a7f478f030629a0");
    EXPECT_EQ(hex(sub.k_aead.span()), "f96e268be9d0532443a46f8c73f61f3c6c93a16b6a5a9d04644dd586cbe3219f");
    EXPECT_EQ(hex(sub.k_kcv.span()), "e60916ac4ced6a15b7bed09e783d82e93845611a4c95b946809dc4d50a4bc192");
    EXPECT_EQ(hex(derive_filemac_key(master, salt).span()),
              "278accc0987643ba5b6fd43b4ee4f17883a4251bb6f579cb6c5cdd323565e923");
    // The per-file key builds on k_aead, not on the master key, so it also moves when the AEAD
    // subkey does.
    EXPECT_EQ(hex(derive_aead_per_file(sub.k_aead, as_bytes("header"), prefix).span()),
              "5b661c3d4ddb4c78faef9c37fead3cba4ef35ca32145b566565a90bed225ebc4");
}

TEST(KeySchedule, KeyFileModeIgnoresArgonParameters) {
    // The key-file derivation takes no t, m or p at all; the header stores them but they play no part.
    std::array<std::uint8_t, KEY_BYTES> filekey{};
    filekey.fill(9);
    const auto salt = salt_of(2);
    // Two separate calls with equal inputs must agree; the next check shows that the salt still
    // matters in this mode.
    EXPECT_EQ(hex(derive_filekey_hkdf(filekey, salt).span()), hex(derive_filekey_hkdf(filekey, salt).span()));
    EXPECT_NE(hex(derive_filekey_hkdf(filekey, salt).span()),
              hex(derive_filekey_hkdf(filekey, salt_of(4)).span()));
}

TEST(KeySchedule, Argon2FailureIsInternalError) {
    // Below libargon2's own minimum memory for p lanes: the library refuses, and we say why.
    try {
        (void)derive_key_argon2id("pw", salt_of(0), 1, 1, 1);
        // Reached only if the derivation returned a key. One KiB is also far below what
        // validate_argon_params allows, but that check would throw FormatError; the InternalError
        // caught below shows that the refusal comes from the derivation itself.
        ADD_FAILURE() << "accepted";
    } catch (const InternalError& e) {
        // This is libargon2's own error text, passed on unchanged, so a library that words it
        // differently would fail here.
        EXPECT_STREQ(e.what(), "Memory cost is too small");
    }
}

}  // namespace
}  // namespace quillvane
