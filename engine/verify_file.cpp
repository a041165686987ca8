// Verification of one container through the same header parse, key check and stream reader as
// decryption, into a sink that keeps nothing but the hidden name.
#include "engine/verify_file.h"

#include <optional>

#include "engine/container_keys.h"
#include "engine/inner_meta.h"
#include "fs/file.h"
#include "fs/uncached_reader.h"

namespace quillvane {

namespace {

// Discards the plaintext; with a hidden name, checks the record as decryption would.
class DiscardSink final : public StreamSink {
  public:
    explicit DiscardSink(const EncHeader& hdr) : hdr_(hdr), name_(hdr.name), ext_(hdr.ext) {}

    void on_plaintext(ByteView plaintext) override {
        bytes_ += plaintext.size();
        if (!gathering()) {
            return;
        }
        if (const std::optional<InnerMetaRecord> record = inner_.feed(plaintext)) {
            name_ = record->name;
            ext_ = record->ext;
            inner_.clear();
            decided_ = true;
        }
    }

    void on_frames_end() override {
        if (gathering()) {
            inner_.finish();
        }
    }

    void on_verified() override {}

    const std::string& name() const { return name_; }
    const std::string& ext() const { return ext_; }
    std::uint64_t bytes() const { return bytes_; }

  private:
    // A name in the clear header wins over the record, as in decryption.
    bool gathering() const {
        return !decided_ && hdr_.has_inner_meta && hdr_.name.empty() && hdr_.ext.empty();
    }

    const EncHeader& hdr_;
    InnerMetaGatherer inner_;
    std::string name_;
    std::string ext_;
    bool decided_ = false;
    std::uint64_t bytes_ = 0;
};

// The stream part of a check, from a header already parsed and keys already proven.
void verify_stream(Reader& container, VerifyReport& report, const Key& k_aead, const Key& k_filemac,
                   const CancelCallback& cancel_cb, const BytesCallback& on_bytes, StreamCursor& at) {
    DiscardSink sink(report.header);
    read_chunk_stream(container, report.header, k_aead, k_filemac, cancel_cb, on_bytes, sink, &at);
    report.name = sink.name();
    report.ext = sink.ext();
    report.frames = at.frame;
    report.plaintext_bytes = sink.bytes();
    report.container_bytes = container.size();
    report.trailing_bytes = report.container_bytes > at.offset ? report.container_bytes - at.offset : 0;
}

}  // namespace

VerifyReport verify_file(const std::filesystem::path& enc_path, const SecretBytes* password,
                         const SecretBytes* filekey, const CancelCallback& cancel_cb,
                         const BytesCallback& on_bytes, StreamCursor* cursor, KeyCache* key_cache) {
    StreamCursor ignored_cursor;
    StreamCursor& at = cursor != nullptr ? *cursor : ignored_cursor;
    at = StreamCursor{StreamPart::HEADER, 0, 0};

    VerifyReport report;
    report.header = parse_header(enc_path);
    const ContainerKeys keys = key_cache != nullptr ? key_cache->unlock(report.header, cancel_cb)
                                                    : unlock_container(report.header, password, filekey);

    File container = File::open_read(enc_path);
    verify_stream(container, report, keys.k_aead, keys.k_filemac, cancel_cb, on_bytes, at);
    return report;
}

VerifyReport verify_file_from_disk(const std::filesystem::path& enc_path, const WrittenKeys& keys,
                                   const CancelCallback& cancel_cb) {
    StreamCursor at{StreamPart::HEADER, 0, 0};
    UncachedReader container(enc_path);
    VerifyReport report;
    report.header = parse_header(container);
    check_kcv(report.header, keys.k_kcv);
    verify_stream(container, report, keys.k_aead, keys.k_filemac, cancel_cb, {}, at);
    return report;
}

}  // namespace quillvane
