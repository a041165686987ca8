// Known-answer tests of the primitives through our wrappers.
// Sources: Project Wycheproof (C2SP/wycheproof testvectors_v1, Apache 2.0, tests/data/LICENSE-wycheproof)
// for AES-GCM, HKDF-SHA256 and HMAC-SHA256; RFC 7693 appendix B for BLAKE2s-256; the Argon2 reference
// library's own test file for Argon2id; RFC 5869 and RFC 4231 for the first HKDF and HMAC cases.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/bytes.h"
#include "engine/crypto.h"
#include "engine/key_schedule.h"
#include "engine/support_hex.h"

namespace quillvane {
namespace {

using test::hex;
using test::unhex;

// A file that cannot be opened is reported by name, but EXPECT_TRUE does not stop the function:
// the parse then throws on the empty input, and that ends the test. Callers keep the returned
// document in a local variable, since their loops refer into it.
nlohmann::json load_vectors(const char* name) {
    std::ifstream in(std::string(QUILLVANE_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    return nlohmann::json::parse(in);
}

std::string case_name(const nlohmann::json& tc) {
    return "tcId " + std::to_string(tc["tcId"].get<int>()) + " " + tc["comment"].get<std::string>();
}

TEST(Primitives, AesGcmWycheproof) {
    const auto doc = load_vectors("aes_gcm_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        // The spans built below have fixed sizes of 32, 12 and 16 bytes and do not check the
        // vectors behind them. Letting through a group with shorter keys, nonces or tags would
        // read past their ends.
        if (group["keySize"] != 256 || group["ivSize"] != 96 || group["tagSize"] != 128) {
            continue;
        }
        for (const auto& tc : group["tests"]) {
            SCOPED_TRACE(case_name(tc));
            const Bytes key = unhex(tc["key"].get<std::string>());
            const Bytes iv = unhex(tc["iv"].get<std::string>());
            const Bytes aad = unhex(tc["aad"].get<std::string>());
            const Bytes msg = unhex(tc["msg"].get<std::string>());
            const Bytes ct = unhex(tc["ct"].get<std::string>());
            const Bytes tag = unhex(tc["tag"].get<std::string>());
            // Only "invalid" must be refused; any other result value in the file is expected to
            // open.
            const bool valid = tc["result"] != "invalid";
            Aes256Gcm gcm(std::span<const std::uint8_t, 32>(key.data(), 32));
            const std::span<const std::uint8_t, 12> nonce(iv.data(), 12);

            // GCM ciphertext is as long as its plaintext, so the ciphertext's size serves for the
            // output. The buffer starts as zeros, which the failure branch relies on.
            Bytes opened(ct.size());
            const bool ok =
                gcm.open(nonce, aad, ct, std::span<const std::uint8_t, 16>(tag.data(), 16), opened);
            EXPECT_EQ(ok, valid);
            // Sealing with a given key and nonce is deterministic, so a valid case is also run the
            // other way and must give the same ciphertext and tag.
            if (valid) {
                EXPECT_EQ(hex(opened), hex(msg));
                Bytes sealed(msg.size());
                std::array<std::uint8_t, 16> sealed_tag{};
                gcm.seal(nonce, aad, msg, sealed, sealed_tag);
                EXPECT_EQ(hex(sealed), hex(ct));
                EXPECT_EQ(hex(sealed_tag), hex(tag));
            } else {
                EXPECT_EQ(opened, Bytes(ct.size(), 0)) << "a failed tag check must release no plaintext";
            }
            ++checked;
        }
    }
    // A lower bound on the cases run: without it, a filter that matched no group would let the
    // test pass having checked nothing.
    EXPECT_GT(checked, 50);
}

TEST(Primitives, HkdfSha256Wycheproof) {
    const auto doc = load_vectors("hkdf_sha256_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        for (const auto& tc : group["tests"]) {
            SCOPED_TRACE(case_name(tc));
            const Bytes ikm = unhex(tc["ikm"].get<std::string>());
            const Bytes salt = unhex(tc["salt"].get<std::string>());
            const Bytes info = unhex(tc["info"].get<std::string>());
            // The size of the output buffer tells hkdf_sha256 how many bytes to produce.
            Bytes out(tc["size"].get<std::size_t>());
            // An invalid case must throw instead of filling the buffer. It skips the counter, so
            // the bound at the end counts only outputs that were compared.
            if (tc["result"] == "invalid") {
                EXPECT_ANY_THROW(hkdf_sha256(ikm, salt, info, out));
                continue;
            }
            hkdf_sha256(ikm, salt, info, out);
            // The file's text is compared directly, without unhex, so hex must write the same
            // lower-case digits as the file.
            EXPECT_EQ(hex(out), tc["okm"].get<std::string>());
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

TEST(Primitives, HmacSha256Wycheproof) {
    const auto doc = load_vectors("hmac_sha256_test.json");
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
        // hmac_sha256 returns the full 32-byte tag, so a group with truncated tags could never
        // match.
        if (group["tagSize"] != 256) {
            continue;
        }
        for (const auto& tc : group["tests"]) {
            SCOPED_TRACE(case_name(tc));
            const auto tag =
                hmac_sha256(unhex(tc["key"].get<std::string>()), unhex(tc["msg"].get<std::string>()));
            // One check covers both kinds: a valid case must match the file's tag, and any other
            // must differ from it.
            EXPECT_EQ(hex(tag) == tc["tag"].get<std::string>(), tc["result"] == "valid");
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

TEST(Primitives, Rfc5869AndRfc4231FirstCases) {
    // 42 bytes is more than one 32-byte SHA-256 block, so the expand step has to run twice and cut
    // the second block to 10 bytes.
    Bytes okm(42);
    hkdf_sha256(Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), okm);
    EXPECT_EQ(hex(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(hex(hmac_sha256(Bytes(20, 0x0b), as_bytes("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(Primitives, Blake2s256Rfc7693) {
    // Calling final with no update before it gives the digest of the empty message.
    Blake2s256 empty;
    EXPECT_EQ(hex(empty.final()), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
    Blake2s256 abc;  // fed in pieces: the digest is incremental
    abc.update(as_bytes("a"));
    // An empty piece in the middle must leave the state unchanged; the result is the digest of
    // "abc" in one piece.
    abc.update(as_bytes(""));
    abc.update(as_bytes("bc"));
    EXPECT_EQ(hex(abc.final()), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(Primitives, Argon2idReferenceVectors) {
    struct Row {
        std::uint32_t t, m, p;
        const char* expected;
    };
    // The second and third rows differ only in p, so a wrapper that dropped the lane count would
    // fail one of them.
    const Row rows[] = {
        {2, 65536, 1, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
        {2, 256, 1, "9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe"},
        {2, 256, 2, "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
        {1, 65536, 1, "f6a5adc1ba723dddef9b5ac1d464e180fcd9dffc9d1cbf76cca2fed795d9ca98"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("t=" + std::to_string(r.t) + " m=" + std::to_string(r.m) + " p=" + std::to_string(r.p));
        // Calls the raw function because 256 KiB is below the 32768 that validate_argon_params
        // demands, and the eight-byte salt is the one the vectors were made with.
        const Key k = argon2id_raw("password", as_bytes("somesalt"), r.t, r.m, r.p);
        EXPECT_EQ(hex(k.span()), r.expected);
    }
}

TEST(Primitives, ConstantTimeEquality) {
    const Bytes a = unhex("00112233");
    EXPECT_TRUE(ct_equal(a, unhex("00112233")));
    EXPECT_FALSE(ct_equal(a, unhex("00112234")));
    // A shorter input that matches as far as it goes is still unequal, while two empty inputs are
    // equal.
    EXPECT_FALSE(ct_equal(a, unhex("001122")));
    EXPECT_TRUE(ct_equal({}, {}));
}

}  // namespace
}  // namespace quillvane
