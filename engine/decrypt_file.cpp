// Decryption of one container. The key is proven against the KCV before anything is created; the
// plaintext grows in a temporary file frame by frame and appears under its name only after the
// footer verified.
#include "engine/decrypt_file.h"

#include <algorithm>

#include "common/errors.h"
#include "common/log.h"
#include "common/names.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/unicode.h"
#include "engine/chunk_stream.h"
#include "engine/container_keys.h"
#include "engine/header.h"
#include "engine/inner_meta.h"
#include "engine/key_schedule.h"
#include "fs/backup.h"
#include "fs/durable.h"
#include "fs/file.h"
#include "fs/handover.h"
#include "fs/memory_stream.h"
#include "fs/output_names.h"
#include "fs/permissions.h"
#include "fs/platform.h"
#include "fs/random_id.h"
#include "fs/working_folder.h"

namespace quillvane {

namespace {

// A container opened once for its whole decryption, header and stream. A small one is read whole, in
// one go, right after it is opened, and both are then read from memory; a larger one (or one that grew
// while it was read) is read through its descriptor.
class OpenContainer {
  public:
    // IoError as File::open_read, or when the read fails.
    explicit OpenContainer(const std::filesystem::path& path);
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;

    // Positioned at the start until it is read.
    Reader& reader();
    // The container as its descriptor saw it when it was opened.
    const os::FileIdentity& identity() const { return identity_; }
    bool in_memory() const { return memory_.has_value(); }
    // What is read through the descriptor from now on leaves the OS cache as it goes.
    void drop_behind() {
        if (!memory_) {
            file_.drop_behind();
        }
    }
    // Closes the descriptor; IoError as File::close.
    void close();

  private:
    File file_;
    os::FileIdentity identity_;
    Bytes bytes_;
    std::optional<MemoryReader> memory_;
};

// The stream part: from the open container to the published, hardened output; the result's `kept` and
// `backup` are left to the caller. With `handover`, the publish is journaled and the hand-over (from
// the container as its descriptor saw it) is left there for the removal of the container.
DecryptResult decrypt_with_key_stream(const std::filesystem::path& enc_path, OpenContainer& container,
                                      const EncHeader& hdr, const Key& k_aead, const Key& k_filemac,
                                      bool log_enabled, const CancelCallback& cancel_cb,
                                      const BytesCallback& on_bytes, std::optional<Handover>* handover);

constexpr std::size_t WIN_OUTPUT_PATH_BUDGET = 240;
// A name taken by someone else between the free-name test and the rename is looked for again, a few
// times; a name that keeps being taken is a failure, never a loop without end.
constexpr int PUBLISH_ATTEMPTS = 16;
// Containers up to this size are read whole as soon as they are opened: a few reads instead of one for
// each field of the header and of the stream.
constexpr std::uint64_t SMALL_CONTAINER_BYTES = 1 << 20;

// Receives the verified plaintext, decides the output name when the first plaintext (or the end of a
// frameless stream) arrives, and keeps everything in a temporary file until it is published. Notes each
// step that changes the name the container asks for. With `mtime_ns`, the output gets that
// modification time.
class OutputSink final : public StreamSink {
  public:
    OutputSink(const std::filesystem::path& enc_path, const EncHeader& hdr,
               std::optional<std::int64_t> mtime_ns)
        : hdr_(hdr),
          dir_(folder_of(enc_path)),
          container_stem_(split_stem_suffix(file_name_utf8(enc_path)).stem),
          mtime_ns_(mtime_ns) {}

    void on_plaintext(ByteView plaintext) override {
        if (output_) {
            output_->write(plaintext);
            return;
        }
        if (has_clear_metadata()) {
            decide_stored(hdr_.name, hdr_.ext);
            output_->write(plaintext);
            return;
        }
        if (!hdr_.has_inner_meta) {
            decide_unnamed();
            output_->write(plaintext);
            return;
        }
        if (const std::optional<InnerMetaRecord> record = inner_.feed(plaintext)) {
            decide_stored(record->name, record->ext);
            output_->write(inner_.rest());
            inner_.clear();
        }
    }

    void on_frames_end() override {
        if (output_) {
            return;
        }
        if (has_clear_metadata()) {
            decide_stored(hdr_.name, hdr_.ext);
        } else if (hdr_.has_inner_meta) {
            inner_.finish();
        } else {
            decide_unnamed();
        }
    }

    void on_verified() override { output_->finish(); }

    // Renames the verified file onto its name. A name that was taken after it was found free is never
    // replaced: the next free name is taken instead, a bounded number of times, testing for a cancel
    // before each attempt.
    std::filesystem::path publish(Handover* handover, const CancelCallback& cancel_cb) {
        for (int attempt = 0; attempt < PUBLISH_ATTEMPTS; ++attempt) {
            if (attempt > 0 && cancel_cb && cancel_cb()) {
                throw CancelledError();
            }
            const bool published = handover != nullptr ? handover->publish(*output_, output_path_)
                                                       : output_->publish_no_replace(output_path_);
            if (published) {
                return output_path_;
            }
            output_path_ = free_path_for(base_name_);
        }
        throw IoError("No free name for the decrypted file: " + path_display(output_path_));
    }

    // The published output's name against the name the container asks for.
    std::optional<NameChange> name_change(const std::filesystem::path& output) const {
        std::string written = file_name_utf8(output);
        if (written == wanted_) {
            return std::nullopt;
        }
        NameChange change{wanted_, std::move(written), causes_};
        if (change.causes.empty()) {
            change.causes.push_back(RenameCause::Cleaned);
        }
        return change;
    }

    // Closes and deletes the temporary file, if any.
    void discard() noexcept {
        if (output_) {
            output_->discard();
        }
        inner_.clear();
    }

    ~OutputSink() override { discard(); }

  private:
    bool has_clear_metadata() const { return !hdr_.name.empty() || !hdr_.ext.empty(); }

    void decide_stored(std::string_view name, std::string_view ext) {
        wanted_ = std::string(name) + std::string(ext);
        const auto [clean_name, clean_ext] = sanitize_header_name_ext(name, ext);
        const std::string cleaned = clean_name + clean_ext;
        if (cleaned != wanted_) {
            note(RenameCause::Cleaned);
        }
        decide(cleaned);
    }

    // Without stored metadata the output is named after the container.
    void decide_unnamed() {
        wanted_ = container_stem_ + hdr_.ext;
        decide(wanted_);
    }

    void decide(const std::string& name) {
        base_name_ = fit_base_to_path_budget(dir_, name, CONFLICT_SUFFIX_BUDGET);
        if (base_name_ != name) {
            // Composed characters only (the name in NFC) is a cleaning; anything more was cut to fit.
            note(base_name_ == utf8_nfc(name).value_or(name) ? RenameCause::Cleaned : RenameCause::Shortened);
        }
        output_path_ = free_path_for(base_name_);
        output_.emplace(ensure_tmp_secure_dir(dir_) / (random_hex_id() + ".tmp"));
        if (mtime_ns_) {
            output_->set_modification_time(*mtime_ns_);
        }
    }

    std::filesystem::path free_path_for(const std::string& base_name) {
        const std::filesystem::path wanted = join_name(dir_, base_name);
        const std::filesystem::path free = next_nonconflicting_path(wanted);
        if (free.filename() != wanted.filename()) {
            note(RenameCause::Taken);
        }
        std::filesystem::path p = ensure_within(dir_, free);
        if (p.filename() != free.filename()) {
            note(RenameCause::Confined);
        }
        if (IS_WIN && code_point_count(path_utf8(p)) > WIN_OUTPUT_PATH_BUDGET) {
            const std::u32string stem = utf8_to_code_points(container_stem_);
            const std::string short_stem = code_points_to_utf8(std::u32string_view(stem).substr(0, 16));
            p = dir_ /
                path_from_utf8(short_stem + "..." + random_hex_id().substr(0, 8) + suffix_of(base_name));
            note(RenameCause::Shortened);
        }
        return p;
    }

    void note(RenameCause cause) {
        if (std::find(causes_.begin(), causes_.end(), cause) == causes_.end()) {
            causes_.push_back(cause);
        }
    }

    const EncHeader& hdr_;
    std::filesystem::path dir_;
    std::string container_stem_;
    InnerMetaGatherer inner_;
    std::optional<std::int64_t> mtime_ns_;
    std::string wanted_;  // the name the container asks for
    std::vector<RenameCause> causes_;
    std::string base_name_;
    std::filesystem::path output_path_;
    std::optional<DurableOutput> output_;
};

OpenContainer::OpenContainer(const std::filesystem::path& path)
    : file_(File::open_read(path)), identity_(file_.identity()) {
    if (identity_.size > SMALL_CONTAINER_BYTES) {
        return;
    }
    // One byte more than the size tells a container that grew since it was measured: that one is
    // read through its descriptor, as a large one is.
    bytes_.resize(static_cast<std::size_t>(identity_.size) + 1);
    const std::size_t got = file_.read(bytes_);
    if (got > identity_.size) {
        bytes_ = Bytes();
        file_.seek(0);
        return;
    }
    bytes_.resize(got);
    memory_.emplace(bytes_);
}

Reader& OpenContainer::reader() {
    if (memory_) {
        return *memory_;
    }
    return file_;
}

void OpenContainer::close() {
    file_.close();
}

DecryptResult decrypt_with_key_stream(const std::filesystem::path& enc_path, OpenContainer& container,
                                      const EncHeader& hdr, const Key& k_aead, const Key& k_filemac,
                                      bool log_enabled, const CancelCallback& cancel_cb,
                                      const BytesCallback& on_bytes, std::optional<Handover>* handover) {
    if (handover != nullptr) {
        handover->emplace(enc_path, container.identity(), "decryption");
        // Deleted once the plaintext is published: let its pages go as they are read.
        container.drop_behind();
    }
    // The date goes with the name: a container that hides the name tells nothing of the file's date
    // either, its own being the time it was made.
    OutputSink sink(
        enc_path, hdr,
        hdr.has_inner_meta ? std::nullopt : std::optional<std::int64_t>(container.identity().mtime_ns));
    StreamCursor at;
    // The reader's first progress report closes its preamble phase: failures before it created nothing
    // and are not logged here.
    bool frames_started = false;
    const BytesCallback progress = [&](std::uint64_t done, std::uint64_t total) {
        frames_started = true;
        if (on_bytes) {
            on_bytes(done, total);
        }
    };
    try {
        read_chunk_stream(container.reader(), hdr, k_aead, k_filemac, cancel_cb, progress, sink, &at);
    } catch (const CancelledError&) {
        sink.discard();
        throw;
    } catch (const IntegrityError&) {
        sink.discard();
        throw;
    } catch (const Error& e) {
        sink.discard();
        if (frames_started) {
            log_error_with(e, "File decryption error %s", enc_path);
        }
        throw;
    }
    container.close();

    // A failed rename leaves the container as it was; the sink then deletes the verified temporary
    // file rather than leave a plaintext copy in a working folder nobody tidies.
    DecryptResult result;
    result.output = sink.publish(handover != nullptr ? &**handover : nullptr, cancel_cb);
    const std::filesystem::path& output = result.output;
    result.renamed = sink.name_change(output);
    if (result.renamed) {
        best_effort([&] {
            log_warning("Name changed on decryption (%s): %s -> %s", result.renamed->why(), enc_path, output);
        });
    }
    // Whatever follows the footer was never part of the container: it does not count, but it is said.
    const std::uint64_t size = container.identity().size;
    result.trailing_bytes = size > at.offset ? size - at.offset : 0;
    if (result.trailing_bytes > 0) {
        best_effort([&] {
            log_warning("Extra bytes after the end: %s (%s bytes ignored)", enc_path,
                        std::to_string(result.trailing_bytes));
        });
    }
    // Published and hardened by the publish itself (chmod 0600 on POSIX, the owner-only ACL on
    // Windows). Every step below is best effort, whatever it throws.
    best_effort([&] {
        if (utf8_lower(suffix_of(file_name_utf8(output))) == ".key") {
            best_effort([&] { os::set_mode(output, 0600); });
            set_file_readonly(output);
        }
    });
    if (log_enabled) {
        best_effort([&] { log_info("Write completed (frames OK): %s -> %s", enc_path, output); });
    }
    return result;
}

}  // namespace

DecryptResult decrypt_file(const std::filesystem::path& enc_path, const SecretBytes* password,
                           const SecretBytes* filekey, const DecryptOptions& o) {
    OpenContainer container(enc_path);
    const EncHeader hdr = parse_header(container.reader());
    const ContainerKeys keys = o.key_cache != nullptr
                                   ? o.key_cache->unlock(hdr, o.cancel_cb)
                                   : unlock_container(hdr, password, filekey, o.max_kdf_mib);

    std::optional<Handover> handover;
    DecryptResult result =
        decrypt_with_key_stream(enc_path, container, hdr, keys.k_aead, keys.k_filemac, o.log_enabled,
                                o.cancel_cb, o.on_bytes, o.remove_container ? &handover : nullptr);
    const std::filesystem::path& output = result.output;
    if (o.log_enabled) {
        best_effort([&] { log_info("Decrypted (file-MAC verified): %s -> %s", enc_path, output); });
    }
    if (o.backup_enabled && o.root_folder) {
        try {
            if (os::exists(enc_path)) {
                result.backup = backup_copy(*o.root_folder, enc_path, o.chunk_bytes);
                if (o.log_enabled) {
                    log_info("Created backup of ciphertext: %s -> %s", enc_path, *result.backup);
                }
            }
        } catch (const std::exception& e) {
            // Any failure, out of memory for the copy buffer included, is a warning: the file is done.
            best_effort([&] {
                log_warning("Failed to create ciphertext backup: %s -> %s (%s)", enc_path,
                            backup_destination(*o.root_folder, enc_path), e);
            });
        }
    }
    if (handover) {
        const InputFate fate = handover->remove_input();
        if (fate.kind == InputFate::Kind::Kept) {
            result.kept = KeptInput{enc_path, fate.change()};
        }
    }
    return result;
}

}  // namespace quillvane
