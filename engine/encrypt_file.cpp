// Encryption of one file. Nothing is written before the keys and the header exist; the container is
// published by one rename only after its footer is on disk; the input goes only after that.
#include "engine/encrypt_file.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/names.h"
#include "common/platform.h"
#include "common/text.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "engine/inner_meta.h"
#include "engine/key_schedule.h"
#include "fs/backup.h"
#include "fs/durable.h"
#include "fs/file.h"
#include "fs/handover.h"
#include "fs/permissions.h"
#include "fs/platform.h"
#include "fs/random_id.h"
#include "fs/working_folder.h"

namespace quillvane {

namespace {

struct Prepared {
    Bytes header;
    Key k_aead;
    Key k_filemac;
    std::array<std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix{};
    StemSuffix names;
    std::filesystem::path container;
    std::filesystem::path temporary;
};

// Steps without side effects on the user's files: checks, keys, header, names.
Prepared prepare(const std::filesystem::path& input_path, const SecretBytes* password,
                 const SecretBytes* filekey, const EncryptOptions& o) {
    validate_argon_params(o.t, o.m, o.p);
    if (o.chunk_bytes < 1 || o.chunk_bytes > MAX_CHUNK_BYTES) {
        throw FormatError("Invalid chunk size: " + std::to_string(o.chunk_bytes) + ".");
    }
    if (filekey != nullptr && filekey->size() != KEY_BYTES) {
        throw FormatError("Invalid file key: exactly 32 bytes required.");
    }
    // The name goes into the container (or its hidden record) and must come back from it: a name that
    // is not text could be stored but never given back, so such a file is refused before anything
    // is written.
    if (!file_name_is_text(input_path)) {
        throw FormatError("File name is not valid UTF-8: " + path_display(input_path.filename()));
    }
    Prepared out;
    out.names = split_stem_suffix(file_name_utf8(input_path));
    const std::string header_name = o.hide_metadata ? std::string() : out.names.stem;
    const std::string header_ext = o.hide_metadata ? std::string() : out.names.suffix;

    std::array<std::uint8_t, SALT_LEN> salt{};
    std::uint8_t key_mode = MODE_PASSWORD;
    Key master;
    if (filekey != nullptr) {
        key_mode = MODE_FILEKEY;
        secure_random(salt);
        master = derive_filekey_hkdf(
            std::span<const std::uint8_t, KEY_BYTES>(filekey->span().data(), KEY_BYTES), salt);
    } else {
        if (password == nullptr || password->empty()) {
            throw FormatError("Password not provided \u2014 cannot derive a key.");
        }
        secure_random(salt);
        master = derive_key_argon2id(password->view(), salt, o.t, o.m, o.p);
    }
    Subkeys sub = derive_subkeys(master, salt);
    out.k_aead = sub.k_aead;
    out.k_filemac = derive_filemac_key(master, salt);

    const auto mode_byte =
        static_cast<std::uint8_t>(key_mode | (o.hide_metadata ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx = build_header_ctx(mode_byte, static_cast<std::uint16_t>(header_name.size()),
                                      static_cast<std::uint16_t>(header_ext.size()), o.t, o.m, o.p, salt);
    const auto kcv = compute_kcv(sub.k_kcv, ctx);
    out.header = build_header(header_name, header_ext, key_mode, o.t, o.m, o.p, salt, o.hide_metadata, kcv);

    secure_random(out.nonce_prefix);
    const std::string container_stem = random_hex_id();
    out.container = folder_of(input_path) / (container_stem + ".enc");
    const std::filesystem::path base = o.root_folder ? *o.root_folder : folder_of(input_path);
    out.temporary = ensure_tmp_secure_dir(base) / (container_stem + "." + random_hex_id() + ".tmp");
    return out;
}

// The optional copy of the plaintext into root/backup; a failure of any kind (out of memory for the
// copy buffer included) is a warning, never the file's failure.
void back_up_input(const std::filesystem::path& root, const std::filesystem::path& input_path,
                   const EncryptOptions& o) noexcept {
    try {
        if (!os::exists(input_path)) {
            return;
        }
        const std::filesystem::path dst = backup_copy(root, input_path, o.chunk_bytes);
        if (o.log_enabled) {
            log_info("Created backup of original file: %s -> %s", input_path, dst);
        }
    } catch (const std::exception& e) {
        best_effort([&] {
            log_warning("Failed to create backup of original file: %s -> %s (%s)", input_path,
                        backup_destination(root, input_path), e);
        });
    }
}

// The container's random name is taken only by a file that is not ours; a fresh one is drawn then.
void publish_container(Handover& handover, DurableOutput& temporary, std::filesystem::path& container) {
    constexpr int ATTEMPTS = 8;
    for (int i = 0; i < ATTEMPTS; ++i) {
        if (handover.publish(temporary, container)) {
            return;
        }
        container = folder_of(container) / (random_hex_id() + ".enc");
    }
    throw IoError("No free name for the container beside " + path_utf8(handover.input()));
}

}  // namespace

std::filesystem::path encrypt_file(const std::filesystem::path& input_path, const SecretBytes* password,
                                   const SecretBytes* filekey, const EncryptOptions& o) {
    Prepared prep = prepare(input_path, password, filekey, o);
    try {
        Bytes record;
        if (o.hide_metadata) {
            record = pack_inner_meta(prep.names.stem, prep.names.suffix);
            if (prep.names.stem.size() + prep.names.suffix.size() > MAX_INNER_META_TOTAL) {
                throw MetaHeaderTooLargeError("Internal metadata (name+extension) exceed limit " +
                                              std::to_string(MAX_INNER_META_TOTAL) + " B.");
            }
        }
        DurableOutput temporary(prep.temporary);
        File input = File::open_read(input_path);
        // Deleted once its container is published: let its pages go as they are read.
        input.drop_behind();
        // Its size with it, from the same status of the open descriptor.
        const os::FileIdentity input_identity = input.identity();
        Handover handover(input_path, input_identity, "encryption");
        temporary.write(prep.header);
        const std::uint64_t total_target = input_identity.size + record.size();
        write_chunk_stream(temporary, input,
                           {.header_bytes = prep.header,
                            .chunk_bytes = static_cast<std::uint32_t>(o.chunk_bytes),
                            .k_aead = prep.k_aead,
                            .k_filemac = prep.k_filemac,
                            .nonce_prefix = prep.nonce_prefix,
                            .plaintext_prefix = record,
                            .total_target = total_target,
                            .cancel_cb = o.cancel_cb,
                            .on_bytes = o.on_bytes,
                            .on_frames_end = [&] {
                                if (o.log_enabled) {
                                    log_info("Write completed (frames OK): %s", input_path);
                                }
                            }});
        temporary.finish();
        if (o.on_bytes) {
            o.on_bytes(total_target, total_target);
        }
        input.close();

        // Journal, rename, checked fsync of the folder, owner-only permissions (the publish hardens the
        // container: chmod 0600 on POSIX, the owner-only ACL on Windows). From here on the
        // container is complete under its final name; only the removal of the input can still fail,
        // and then the container is taken back.
        publish_container(handover, temporary, prep.container);
        if (o.log_enabled) {
            best_effort(
                [&] { log_info("Encrypted (file-MAC saved): %s -> %s", input_path, prep.container); });
        }
        if (o.backup_enabled && o.root_folder) {
            back_up_input(*o.root_folder, input_path, o);
        }
        handover.remove_input();
        if (o.cancel_cb && o.cancel_cb()) {
            throw CancelledError();
        }
        return prep.container;
    } catch (const CancelledError&) {
        throw;
    } catch (const Error& e) {
        log_error_with(e, "File encryption error for %s", input_path);
        throw;
    }
}

}  // namespace quillvane
