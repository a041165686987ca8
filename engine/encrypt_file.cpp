// Encryption of one file. Nothing is written before the keys and the header exist; the container is
// published by one rename only after its footer is on disk; the input goes only after that.
#include "engine/encrypt_file.h"

#include <chrono>
#include <mutex>

#include "common/errors.h"
#include "common/log.h"
#include "common/names.h"
#include "common/platform.h"
#include "common/text.h"
#include "engine/chunk_stream.h"
#include "engine/header.h"
#include "engine/inner_meta.h"
#include "engine/key_schedule.h"
#include "engine/verify_file.h"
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
    Key k_kcv;
    Key k_aead;
    Key k_filemac;
    std::array<std::uint8_t, NONCE_PREFIX_LEN> nonce_prefix{};
    StemSuffix names;
    std::filesystem::path container;
    std::filesystem::path temporary;
};

// The master key of one container with what its header states about it.
struct MasterKey {
    std::uint8_t key_mode = MODE_PASSWORD;
    std::array<std::uint8_t, SALT_LEN> salt{};
    std::uint32_t t = 0;
    std::uint32_t m = 0;
    std::uint32_t p = 0;
    Key master;
    const DerivedMasterKey* shared = nullptr;  // the job's key, when the master key is shared
};

void check_chunk_size(const EncryptOptions& o) {
    if (o.chunk_bytes < 1 || o.chunk_bytes > MAX_CHUNK_BYTES) {
        throw FormatError("Invalid chunk size: " + std::to_string(o.chunk_bytes) + ".");
    }
}

void check_name(const std::filesystem::path& input_path) {
    // The name goes into the container (or its hidden record) and must come back from it: a name that
    // is not text could be stored but never given back, so such a file is refused before anything
    // is written.
    if (!file_name_is_text(input_path)) {
        throw FormatError("File name is not valid UTF-8: " + path_display(input_path.filename()));
    }
}

// Checks and the master key of a key-file container: a fresh salt and HKDF.
MasterKey filekey_master_key(const std::filesystem::path& input_path, const SecretBytes& filekey,
                             const EncryptOptions& o) {
    validate_argon_params(o.t, o.m, o.p);
    check_chunk_size(o);
    if (filekey.size() != KEY_BYTES) {
        throw FormatError("Invalid file key: exactly 32 bytes required.");
    }
    check_name(input_path);
    MasterKey out;
    out.key_mode = MODE_FILEKEY;
    out.t = o.t;
    out.m = o.m;
    out.p = o.p;
    secure_random(out.salt);
    out.master = derive_filekey_hkdf(
        std::span<const std::uint8_t, KEY_BYTES>(filekey.span().data(), KEY_BYTES), out.salt);
    return out;
}

// Steps without side effects on the user's files: subkeys, header, nonce prefix, names.
Prepared prepare(const std::filesystem::path& input_path, const MasterKey& key, const EncryptOptions& o) {
    Prepared out;
    out.names = split_stem_suffix(file_name_utf8(input_path));
    const std::string header_name = o.hide_metadata ? std::string() : out.names.stem;
    const std::string header_ext = o.hide_metadata ? std::string() : out.names.suffix;

    Subkeys sub = derive_subkeys(key.master, key.salt);
    out.k_kcv = sub.k_kcv;
    out.k_aead = sub.k_aead;
    out.k_filemac = derive_filemac_key(key.master, key.salt);

    const auto mode_byte =
        static_cast<std::uint8_t>(key.key_mode | (o.hide_metadata ? MODE_FLAG_HAS_INNER_META : 0));
    const auto ctx =
        build_header_ctx(mode_byte, static_cast<std::uint16_t>(header_name.size()),
                         static_cast<std::uint16_t>(header_ext.size()), key.t, key.m, key.p, key.salt);
    const auto kcv = compute_kcv(sub.k_kcv, ctx);
    out.header = build_header(header_name, header_ext, key.key_mode, key.t, key.m, key.p, key.salt,
                              o.hide_metadata, kcv);

    // Drawn for every container, also when the master key is shared: the content key depends on it.
    if (key.shared != nullptr) {
        out.nonce_prefix = key.shared->fresh_nonce_prefix();
    } else {
        secure_random(out.nonce_prefix);
    }
    const std::string container_stem = random_hex_id();
    out.container = folder_of(input_path) / (container_stem + ".enc");
    // In the working folder of the folder it is published into: on the same mount, whatever is mounted
    // below the job's folder, so that the rename cannot fail after the whole file was encrypted.
    out.temporary =
        ensure_tmp_secure_dir(folder_of(input_path)) / (container_stem + "." + random_hex_id() + ".tmp");
    return out;
}

// The optional copy of the plaintext into root/backup, whose path it returns; a failure of any kind
// (out of memory for the copy buffer included) is a warning, never the file's failure.
std::optional<std::filesystem::path> back_up_input(const std::filesystem::path& root,
                                                   const std::filesystem::path& input_path,
                                                   const EncryptOptions& o) noexcept {
    try {
        if (!os::exists(input_path)) {
            return std::nullopt;
        }
        std::filesystem::path dst = backup_copy(root, input_path, o.chunk_bytes);
        if (o.log_enabled) {
            log_info("Created backup of original file: %s -> %s", input_path, dst);
        }
        return dst;
    } catch (const std::exception& e) {
        best_effort([&] {
            log_warning("Failed to create backup of original file: %s -> %s (%s)", input_path,
                        backup_destination(root, input_path), e);
        });
    }
    return std::nullopt;
}

std::mutex g_hook_lock;
std::function<void(const std::filesystem::path&)> g_before_read_back;

// Reads the finished container back from the disk and verifies it with the keys it was written with.
// It is checked before its publish, under its temporary name: a power cut after the publish then never
// leaves the recovery of the next job an unchecked container to remove the input for.
void read_back_check(const std::filesystem::path& temporary, const Prepared& prep, const EncryptOptions& o) {
    std::function<void(const std::filesystem::path&)> hook;
    {
        const std::lock_guard guard(g_hook_lock);
        hook = g_before_read_back;
    }
    if (hook) {
        hook(temporary);
    }
    try {
        verify_file_from_disk(temporary, WrittenKeys{prep.k_kcv, prep.k_aead, prep.k_filemac}, o.cancel_cb);
    } catch (const CancelledError&) {
        throw;
    } catch (const Error& e) {
        log_error_with(e, "Read-back check failed for %s", temporary);
        throw IoError(READ_BACK_FAILED);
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

// Writing, publishing and the hand-over of the input, once the container's keys and header exist.
EncryptResult write_container(const std::filesystem::path& input_path, Prepared& prep,
                              const EncryptOptions& o) {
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
        if (!o.hide_metadata) {
            temporary.set_modification_time(input_identity.mtime_ns);
        }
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
        if (o.verify_before_remove) {
            read_back_check(temporary.temp_path(), prep, o);
        }

        // Journal, rename, checked fsync of the folder, owner-only permissions (the publish hardens the
        // container: chmod 0600 on POSIX, the owner-only ACL on Windows). From here on the
        // container is complete under its final name; only the removal of the input can still fail,
        // and then the container is taken back.
        publish_container(handover, temporary, prep.container);
        if (o.log_enabled) {
            best_effort(
                [&] { log_info("Encrypted (file-MAC saved): %s -> %s", input_path, prep.container); });
        }
        EncryptResult result;
        if (o.backup_enabled && o.root_folder) {
            result.backup = back_up_input(*o.root_folder, input_path, o);
        }
        const InputFate fate = handover.remove_input();
        if (fate.kind == InputFate::Kind::Kept) {
            result.kept = KeptInput{input_path, fate.change()};
        }
        if (o.cancel_after_publish && o.cancel_cb && o.cancel_cb()) {
            throw CancelledError();
        }
        result.container = std::move(prep.container);
        return result;
    } catch (const CancelledError&) {
        throw;
    } catch (const Error& e) {
        log_error_with(e, "File encryption error for %s", input_path);
        throw;
    }
}

}  // namespace

EncryptResult encrypt_file(const std::filesystem::path& input_path, const SecretBytes* password,
                           const SecretBytes* filekey, const EncryptOptions& o) {
    if (filekey != nullptr) {
        const MasterKey key = filekey_master_key(input_path, *filekey, o);
        Prepared prep = prepare(input_path, key, o);
        return write_container(input_path, prep, o);
    }
    // A key of its own from the password, every check made before the Argon2id run.
    validate_argon_params(o.t, o.m, o.p);
    check_chunk_size(o);
    check_name(input_path);
    if (password == nullptr) {
        throw FormatError(NO_PASSWORD);
    }
    const auto start = std::chrono::steady_clock::now();
    const DerivedMasterKey own = DerivedMasterKey::from_password(*password, o.t, o.m, o.p, o.max_kdf_mib);
    if (o.on_derivation) {
        o.on_derivation(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return encrypt_file(input_path, own, o);
}

EncryptResult encrypt_file(const std::filesystem::path& input_path, const DerivedMasterKey& derived,
                           const EncryptOptions& o) {
    check_chunk_size(o);
    check_name(input_path);
    MasterKey key;
    key.salt = derived.salt();
    key.t = derived.t();
    key.m = derived.m();
    key.p = derived.p();
    key.master = derived.master();
    key.shared = &derived;
    Prepared prep = prepare(input_path, key, o);
    return write_container(input_path, prep, o);
}

namespace internal {

void set_before_read_back(std::function<void(const std::filesystem::path&)> hook) {
    const std::lock_guard guard(g_hook_lock);
    g_before_read_back = std::move(hook);
}

}  // namespace internal

}  // namespace quillvane
