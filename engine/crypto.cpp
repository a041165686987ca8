// OpenSSL 3 behind the wrappers: every handle owned by a unique_ptr, every return code checked.
#include "engine/crypto.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <string>

#include "common/errors.h"
#include "fs/system.h"

namespace quillvane {

namespace {

// The free function is a template argument, so the deleter has no state and each handle stays as
// small as a plain pointer.
template <auto Fn>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Fn(p);
    }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using MacPtr = std::unique_ptr<EVP_MAC, Deleter<EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// Reports the oldest queued OpenSSL error, then empties the queue. Without that, leftovers on this
// thread would show up in the message of a later, unrelated failure.
[[noreturn]] void fail(const char* what) {
    const unsigned long code = ERR_get_error();
    std::string text = std::string("OpenSSL: ") + what;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += std::string(" (") + buf + ")";
    }
    ERR_clear_error();
    throw InternalError(text);
}

// OpenSSL signals failure with 0 or, in some calls, a negative number, so testing for 0 alone
// would miss errors.
void check(int rc, const char* what) {
    if (rc <= 0) {
        fail(what);
    }
}

// Hands the pointer back so that a call can be checked inside the expression that gives it an
// owner.
template <typename T>
T* check_ptr(T* p, const char* what) {
    if (p == nullptr) {
        fail(what);
    }
    return p;
}

// Algorithms are fetched once per process; the fetched objects are immutable and thread-safe.
const EVP_CIPHER* aes_256_gcm() {
    // If the fetch throws, the static stays uninitialised and the next call tries again.
    static const CipherPtr cipher(
        check_ptr(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), "fetch AES-256-GCM"));
    return cipher.get();
}
const EVP_MD* blake2s_256() {
    static const MdPtr md(check_ptr(EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr), "fetch BLAKE2S-256"));
    return md.get();
}
EVP_MAC* hmac_alg() {
    static const MacPtr mac(check_ptr(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "fetch HMAC"));
    return mac.get();
}
EVP_KDF* hkdf_alg() {
    static const KdfPtr kdf(check_ptr(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "fetch HKDF"));
    return kdf.get();
}

// OpenSSL counts in int; feed longer inputs in pieces.
constexpr std::size_t MAX_PIECE = 1U << 30;

// The caller must keep n within int. Pieces are at most 2^30 = 1073741824, below the int limit of
// 2147483647.
int as_int(std::size_t n) {
    return static_cast<int>(n);
}

// OpenSSL wants a non-null pointer even for an empty input.
const unsigned char* nonnull(ByteView v) {
    // The byte is never read, because the length passed along with it is 0.
    static const unsigned char empty = 0;
    return v.empty() ? &empty : v.data();
}

}  // namespace

// OPENSSL_cleanse is not optimised away, as a plain memset on memory about to be freed may be.
void secure_wipe(void* data, std::size_t len) {
    OPENSSL_cleanse(data, len);
}

// Grows by hand, because a vector that reallocates itself frees its old block with the contents
// still in it. With size 60, capacity 64 and 10 new bytes, 4 < 10 holds, so max(70, 128) = 128
// bytes are reserved, 60 are copied and the old 60 are wiped. `more` must not point into `buf`,
// whose old block is wiped before `more` is read.
void append_wiping(std::vector<std::uint8_t>& buf, std::span<const std::uint8_t> more) {
    if (buf.capacity() - buf.size() < more.size()) {
        std::vector<std::uint8_t> grown;
        grown.reserve(std::max(buf.size() + more.size(), 2 * buf.capacity()));
        grown.assign(buf.begin(), buf.end());
        if (!buf.empty()) {
            secure_wipe(buf.data(), buf.size());
        }
        // After the swap `grown` owns the wiped block and releases it at the end of this scope.
        buf.swap(grown);
    }
    buf.insert(buf.end(), more.begin(), more.end());
}

struct Aes256Gcm::Ctx {
    CipherCtxPtr ctx;
};

// The key is expanded here once for each direction; seal and open later supply just a nonce.
// Separate contexts keep the two directions from disturbing each other, but each context carries
// the state of its current message, so one direction must not run on two threads at once.
Aes256Gcm::Aes256Gcm(std::span<const std::uint8_t, KEY_BYTES> key)
    : enc_(std::make_unique<Ctx>()), dec_(std::make_unique<Ctx>()) {
    enc_->ctx.reset(check_ptr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
    dec_->ctx.reset(check_ptr(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
    check(EVP_EncryptInit_ex2(enc_->ctx.get(), aes_256_gcm(), key.data(), nullptr, nullptr), "GCM key");
    check(EVP_DecryptInit_ex2(dec_->ctx.get(), aes_256_gcm(), key.data(), nullptr, nullptr), "GCM key");
}

Aes256Gcm::~Aes256Gcm() = default;

// The steps must keep this order: nonce, associated data, plaintext, final, tag. The caller must
// never repeat a nonce under the same key, since GCM then loses both secrecy and authenticity.
void Aes256Gcm::seal(std::span<const std::uint8_t, NONCE_LEN> nonce, ByteView aad, ByteView plaintext,
                     std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, GCM_TAG_LEN> tag) {
    if (ciphertext.size() != plaintext.size()) {
        throw InternalError("GCM seal: output size differs from input size");
    }
    EVP_CIPHER_CTX* c = enc_->ctx.get();
    int len = 0;
    // Null cipher and key keep what the constructor set; the new nonce starts a fresh message.
    check(EVP_EncryptInit_ex2(c, nullptr, nullptr, nonce.data(), nullptr), "GCM nonce");
    // A null output pointer marks the input as associated data, which GCM must receive before the
    // first text byte.
    for (std::size_t off = 0; off < aad.size(); off += MAX_PIECE) {
        const std::size_t n = std::min(MAX_PIECE, aad.size() - off);
        check(EVP_EncryptUpdate(c, nullptr, &len, aad.data() + off, as_int(n)), "GCM aad");
    }
    // An input of 2.5 GiB goes through as pieces of 1, 1 and 0.5 GiB; an empty one skips the loop
    // and still gets a tag.
    for (std::size_t off = 0; off < plaintext.size(); off += MAX_PIECE) {
        const std::size_t n = std::min(MAX_PIECE, plaintext.size() - off);
        check(EVP_EncryptUpdate(c, ciphertext.data() + off, &len, plaintext.data() + off, as_int(n)),
              "GCM seal");
    }
    // GCM has no padding, so the final call writes nothing here, but it completes the tag that is
    // fetched next.
    unsigned char final_block[16];
    check(EVP_EncryptFinal_ex(c, final_block, &len), "GCM final");
    check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, as_int(GCM_TAG_LEN), tag.data()), "GCM tag");
}

// Returns false for a tag that does not match and throws for every other failure. Plaintext is
// written before the tag is tested, so the caller must wait for true before using it.
bool Aes256Gcm::open(std::span<const std::uint8_t, NONCE_LEN> nonce, ByteView aad, ByteView ciphertext,
                     std::span<const std::uint8_t, GCM_TAG_LEN> tag, std::span<std::uint8_t> plaintext) {
    if (ciphertext.size() != plaintext.size()) {
        throw InternalError("GCM open: output size differs from input size");
    }
    EVP_CIPHER_CTX* c = dec_->ctx.get();
    int len = 0;
    check(EVP_DecryptInit_ex2(c, nullptr, nullptr, nonce.data(), nullptr), "GCM nonce");
    for (std::size_t off = 0; off < aad.size(); off += MAX_PIECE) {
        const std::size_t n = std::min(MAX_PIECE, aad.size() - off);
        check(EVP_DecryptUpdate(c, nullptr, &len, aad.data() + off, as_int(n)), "GCM aad");
    }
    for (std::size_t off = 0; off < ciphertext.size(); off += MAX_PIECE) {
        const std::size_t n = std::min(MAX_PIECE, ciphertext.size() - off);
        check(EVP_DecryptUpdate(c, plaintext.data() + off, &len, ciphertext.data() + off, as_int(n)),
              "GCM open");
    }
    // The control call takes a non-const pointer, hence the copy. The expected tag must be set
    // before the final call, which compares it.
    unsigned char tag_copy[GCM_TAG_LEN];
    std::copy(tag.begin(), tag.end(), tag_copy);
    check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, as_int(GCM_TAG_LEN), tag_copy), "GCM set tag");
    unsigned char final_block[16];
    // A mismatch is a normal result, so it bypasses check(). The error queue is cleared to keep it
    // out of later messages, and the unverified output is wiped.
    if (EVP_DecryptFinal_ex(c, final_block, &len) <= 0) {
        ERR_clear_error();
        secure_wipe(plaintext.data(), plaintext.size());
        return false;
    }
    return true;
}

void hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::span<std::uint8_t> out) {
    KdfCtxPtr ctx(check_ptr(EVP_KDF_CTX_new(hkdf_alg()), "EVP_KDF_CTX_new"));
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. The entries store pointers rather than
    // copies, so the buffers must live until the derive call.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                    const_cast<unsigned char*>(nonnull(ikm)), ikm.size());
    // A salt left out counts as a block of zeros in HKDF, so leaving out an empty one does not
    // change the result.
    if (!salt.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                        const_cast<unsigned char*>(salt.data()), salt.size());
    }
    if (!info.empty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                        const_cast<unsigned char*>(info.data()), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    // HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes; a longer `out` makes this call fail.
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "HKDF-SHA256");
}

struct HmacSha256::Ctx {
    MacCtxPtr ctx;
};

HmacSha256::HmacSha256(ByteView key) : ctx_(std::make_unique<Ctx>()) {
    ctx_->ctx.reset(check_ptr(EVP_MAC_CTX_new(hmac_alg()), "EVP_MAC_CTX_new"));
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key still needs a non-null pointer, because a null key tells EVP_MAC_init that none
    // is being supplied.
    check(EVP_MAC_init(ctx_->ctx.get(), nonnull(key), key.size(), params), "HMAC init");
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(ByteView data) {
    if (!data.empty()) {
        check(EVP_MAC_update(ctx_->ctx.get(), data.data(), data.size()), "HMAC update");
    }
}

// Ends the computation; the object is not set up again for another message.
std::array<std::uint8_t, SHA256_LEN> HmacSha256::final() {
    std::array<std::uint8_t, SHA256_LEN> out{};
    std::size_t len = 0;
    check(EVP_MAC_final(ctx_->ctx.get(), out.data(), &len, out.size()), "HMAC final");
    if (len != SHA256_LEN) {
        throw InternalError("HMAC-SHA256: unexpected output length");
    }
    return out;
}

std::array<std::uint8_t, SHA256_LEN> hmac_sha256(ByteView key, ByteView data) {
    HmacSha256 mac(key);
    mac.update(data);
    return mac.final();
}

struct Blake2s256::Ctx {
    MdCtxPtr ctx;
};

Blake2s256::Blake2s256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->ctx.reset(check_ptr(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    check(EVP_DigestInit_ex2(ctx_->ctx.get(), blake2s_256(), nullptr), "BLAKE2s init");
}

// Defined here, where Ctx is complete, as destroying the owned context requires.
Blake2s256::~Blake2s256() = default;

void Blake2s256::update(ByteView data) {
    if (!data.empty()) {
        check(EVP_DigestUpdate(ctx_->ctx.get(), data.data(), data.size()), "BLAKE2s update");
    }
}

std::array<std::uint8_t, BLAKE2S_LEN> Blake2s256::final() {
    std::array<std::uint8_t, BLAKE2S_LEN> out{};
    unsigned int len = 0;
    // This call takes no buffer size, unlike EVP_MAC_final, so BLAKE2S_LEN must cover the whole
    // digest.
    check(EVP_DigestFinal_ex(ctx_->ctx.get(), out.data(), &len), "BLAKE2s final");
    if (len != BLAKE2S_LEN) {
        throw InternalError("BLAKE2s-256: unexpected output length");
    }
    return out;
}

void secure_random(std::span<std::uint8_t> out) {
    os::random_bytes(out);
}

// Different lengths return at once, so the length is not hidden; for equal lengths the time does
// not depend on where the bytes differ. Two empty views are equal.
bool ct_equal(ByteView a, ByteView b) {
    return a.size() == b.size() && CRYPTO_memcmp(nonnull(a), nonnull(b), a.size()) == 0;
}

}  // namespace quillvane
