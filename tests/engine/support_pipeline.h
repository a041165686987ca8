// Shared pieces of the file-pipeline tests: credentials, options, crafted containers, folder listings.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "engine/bytes.h"
#include "engine/chunk_stream.h"
#include "engine/crypto.h"
#include "engine/decrypt_file.h"
#include "engine/encrypt_file.h"
#include "engine/header.h"
#include "engine/key_schedule.h"
#include "fs/memory_stream.h"
#include "fs/random_id.h"
#include "support/temp_dir.h"

namespace quillvane::test {

inline const SecretBytes PASSWORD("correct horse battery staple");
inline const SecretBytes WRONG_PASSWORD("correct horse battery stapler");
inline const SecretBytes FILEKEY(std::string(32, '\x5a'));

// Small Argon2id parameters: the defaults are not the point of these tests.
inline EncryptOptions fast_options(std::uint64_t chunk_bytes = DEFAULT_CHUNK_BYTES) {
    EncryptOptions o;
    o.t = 1;
    o.m = 32768;
    o.p = 1;
    o.chunk_bytes = chunk_bytes;
    return o;
}

inline std::string pattern_content(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761U;
    for (char& c : s) {
        x = x * 1103515245U + 12345U;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Every entry below `dir`, as relative paths; folders end with "/".
inline std::set<std::string> tree(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string rel = path_utf8(std::filesystem::relative(it->path(), dir));
        if (it->is_directory() && !it->is_symlink()) {
            rel += "/";
        }
        out.insert(rel);
    }
    return out;
}

// The same without working folders, which may or may not have been made; anything left inside one
// still shows.
inline std::set<std::string> files(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const std::string& e : tree(dir)) {
        const bool working_folder = e == ".tmp_secure/" || (e.size() > 13 && e.ends_with("/.tmp_secure/"));
        if (!working_folder) {
            out.insert(e);
        }
    }
    return out;
}

// The containers directly in `dir`.
inline std::vector<std::filesystem::path> containers_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".enc") {
            out.push_back(e.path());
        }
    }
    return out;
}

// A key-file container written by hand, so that the stored name and extension can be anything.
inline void craft_container(const std::filesystem::path& path, std::string_view name, std::string_view ext,
                            bool has_inner_meta, ByteView plaintext, std::uint32_t chunk_bytes = 64) {
    std::array<std::uint8_t, SALT_LEN> salt{};
    secure_random(salt);
    const Key master =
        derive_filekey_hkdf(std::span<const std::uint8_t, 32>(FILEKEY.span().data(), 32), salt);
    const Subkeys sub = derive_subkeys(master, salt);
    const Key k_filemac = derive_filemac_key(master, salt);
    const auto mode_byte =
        static_cast<std::uint8_t>(MODE_FILEKEY | (has_inner_meta ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx = build_header_ctx(mode_byte, static_cast<std::uint16_t>(name.size()),
                                      static_cast<std::uint16_t>(ext.size()), 1, 32768, 1, salt);
    const Bytes header =
        build_header(name, ext, MODE_FILEKEY, 1, 32768, 1, salt, has_inner_meta, compute_kcv(sub.k_kcv, ctx));
    std::array<std::uint8_t, NONCE_PREFIX_LEN> prefix{};
    secure_random(prefix);
    MemoryWriter out;
    out.write(header);
    MemoryReader in(plaintext);
    write_chunk_stream(out, in,
                       {.header_bytes = header,
                        .chunk_bytes = chunk_bytes,
                        .k_aead = sub.k_aead,
                        .k_filemac = k_filemac,
                        .nonce_prefix = prefix,
                        .total_target = plaintext.size()});
    write_file(path, out.bytes());
}

}  // namespace quillvane::test
