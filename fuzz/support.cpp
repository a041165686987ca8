// Shared parts of the fuzz targets; compiled into the libFuzzer programs and the replay tests alike.
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "common/errors.h"
#include "engine/format.h"
#include "fs/memory_stream.h"

namespace quillvane::fuzz {

// Gives fuzz targets a way to abort on a broken property, a scratch folder, and a matching writer
// and reader of chunk streams. seal_stream and read_fixture_stream both take their header and keys
// from stream_fixture, so what the first seals the second can verify. During a read, RecordingSink
// stores the frames and checks the order of the calls it gets. Failed checks end in fail, which
// aborts the process. The fixture and the scratch folder are built on first use and kept until
// exit.
void fail(std::string_view what) {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
    std::abort();
}

void fail_unexpected_exception() {
    try {
        // Rethrows the exception being handled to find its type, so this must run inside a
        // handler: with nothing to rethrow, the program would terminate without a message.
        throw;
    } catch (const Error& e) {
        fail(std::string("unexpected ") + e.kind() + ": " + e.what());
    } catch (const std::exception& e) {
        fail(std::string("unexpected exception: ") + e.what());
    } catch (...) {
        fail("unexpected exception of an unknown type");
    }
}

namespace {

// Owns the scratch folder and removes it when the process ends normally.
class ScratchRoot {
  public:
    ScratchRoot() {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        std::error_code ec;
        // The error code keeps a missing /dev/shm from throwing; the usual temporary folder is
        // then used.
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
            base = "/dev/shm";
        }
        std::string templ = (base / "quillvane-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so the string must be writable and is read for
        // the path only afterwards.
        if (::mkdtemp(templ.data()) == nullptr) {
            fail("cannot create the scratch folder");
        }
        path_ = templ;
    }
    // Does not run after fail, since abort skips static destructors: a broken property leaves its
    // folder behind. Removal errors are dropped, as a destructor must not throw.
    ~ScratchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratch_root() {
    static const ScratchRoot root;
    return root.path();
}

std::set<std::string> entry_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // An error while listing ends the loop without throwing, and the names gathered so far are
    // returned.
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closed before the check, so that a failure to flush the last buffered bytes is noticed too.
    out.close();
    check(out.good(), "cannot write a scratch file");
}

const StreamFixture& stream_fixture() {
    static const StreamFixture fixture = [] {
        StreamFixture f;
        std::array<std::uint8_t, SALT_LEN> salt{};
        salt.fill(0x5A);
        const std::array<std::uint8_t, KCV_LEN> kcv{};
        f.hdr.mode = MODE_FILEKEY;
        f.hdr.name = "fuzz";
        f.hdr.ext = ".txt";
        f.hdr.t = 1;
        f.hdr.m = 32768;
        f.hdr.p = 1;
        f.hdr.salt = salt;
        // The numbers repeat t, m and p from above. Change them together, or the parsed fields and
        // the header bytes would describe different headers.
        f.hdr.header_bytes = build_header(f.hdr.name, f.hdr.ext, MODE_FILEKEY, 1, 32768, 1, salt, false, kcv);
        f.hdr.data_offset = f.hdr.header_bytes.size();
        f.k_aead.span()[0] = 0xA1;
        f.k_filemac.span()[0] = 0xF1;
        return f;
    }();
    return fixture;
}

Bytes seal_stream(ByteView plaintext, std::uint32_t chunk_bytes, NoncePrefix nonce_prefix) {
    const StreamFixture& f = stream_fixture();
    MemoryReader input(plaintext);
    MemoryWriter output;
    // The output starts at the stream's preamble; the header bytes are only an input here, and
    // read_fixture_stream puts them in front again.
    write_chunk_stream(output, input,
                       {.header_bytes = f.hdr.header_bytes,
                        .chunk_bytes = chunk_bytes,
                        .k_aead = f.k_aead,
                        .k_filemac = f.k_filemac,
                        .nonce_prefix = nonce_prefix,
                        .total_target = plaintext.size()});
    return output.take();
}

void RecordingSink::on_plaintext(ByteView plaintext) {
    check(!frames_ended, "plaintext after the end of the frames");
    check(!verified, "plaintext after the verification");
    // One entry for each call, so the frame boundaries stay visible to targets that check frame
    // lengths.
    frames.emplace_back(plaintext.begin(), plaintext.end());
}

void RecordingSink::on_frames_end() {
    check(!frames_ended, "the end of the frames reported twice");
    frames_ended = true;
}

void RecordingSink::on_verified() {
    // With the checks above, the one accepted order is plaintext calls, then the end of the
    // frames, then the verification.
    check(frames_ended, "verified before the end of the frames");
    check(!verified, "verified twice");
    verified = true;
}

Bytes joined(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const Bytes& f : frames) {
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

bool read_fixture_stream(ByteView stream, RecordingSink& sink, std::uint64_t* end_of_footer) {
    const StreamFixture& f = stream_fixture();
    Bytes container = f.hdr.header_bytes;
    container.insert(container.end(), stream.begin(), stream.end());
    MemoryReader in(container);
    try {
        read_chunk_stream(in, f.hdr, f.k_aead, f.k_filemac, {}, {}, sink);
    } catch (const FormatError&) {
        // Frames may already be in the sink at this point, because plaintext is handed on before
        // the verification. A false result therefore does not mean an empty sink.
        check(!sink.verified, "a failed stream was reported verified");
        return false;
    } catch (const IntegrityError&) {
        check(!sink.verified, "a failed stream was reported verified");
        return false;
    } catch (...) {
        fail_unexpected_exception();
    }
    check(sink.verified, "a stream read without failure was never verified");
    // Counted from the start of the stream, not of the container: with a 100-byte header and the
    // reader at 180, the result is 80. After a failed read the caller's value is left untouched.
    if (end_of_footer != nullptr) {
        *end_of_footer = in.tell() - f.hdr.data_offset;
    }
    return true;
}

}  // namespace quillvane::fuzz
