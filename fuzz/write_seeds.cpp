// Writes the crafted seed corpus of every target into <corpus folder>/<target>/, next to the golden
// containers it copies from <test data folder>. Made once and committed, like the golden containers:
// run it again only when a target's input or the format changes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "engine/encrypt_file.h"
#include "engine/format.h"
#include "engine/inner_meta.h"
#include "engine/key_schedule.h"
#include "fs/memory_stream.h"
#include "fuzz/support.h"

using namespace quillvane;

namespace {

// Zero bytes survive, because the view carries its length; a caller with zeros in its text must
// pass a std::string of explicit length.
Bytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

Bytes read_all(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    fuzz::check(f != nullptr, "cannot open a file to copy");
    Bytes out;
    // c stays an int until it is stored, so that a 0xff byte is not mistaken for EOF.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(f);
    return out;
}

// The tables in main fill this by position, so the order of the fields matters.
struct Plain {
    std::string name;  // the plaintext file's name; the container is stored under this name + ".enc"
    std::string content;
    bool hide_metadata;
    std::uint64_t chunk_bytes;
};

// A container of `plain` under the fixed key file, made by the real encryption.
Bytes container_of(const Plain& plain) {
    const std::filesystem::path folder = fuzz::scratch_root() / "seed";
    std::filesystem::create_directories(folder);
    const std::filesystem::path input = folder / plain.name;
    fuzz::write_bytes(input, bytes_of(plain.content));
    const SecretBytes key{fuzz::FIXED_KEY_FILE};
    EncryptOptions options;
    options.hide_metadata = plain.hide_metadata;
    options.chunk_bytes = plain.chunk_bytes;
    // The container is read into memory before the folder is removed; each call therefore starts
    // with an empty folder.
    const Bytes out = read_all(encrypt_file(input, nullptr, &key, options).container);
    std::filesystem::remove_all(folder);
    return out;
}

// A container under the fixed key file with whatever a hostile writer may store: any clear name and
// extension, the hidden-metadata flag with any record (or none) at the start of the plaintext.
Bytes crafted_container(std::string_view name, std::string_view ext, bool hidden, ByteView record,
                        std::string_view content, std::uint32_t chunk_bytes) {
    // Key file, salt and nonce prefix are all constants, so the same arguments give the same
    // container on every run. Nothing compares hidden with record: the flag may be set without a
    // record.
    const SecretBytes file_key{fuzz::FIXED_KEY_FILE};
    std::array<std::uint8_t, SALT_LEN> salt{};
    salt.fill(0x33);
    // The fixed-size span takes the first KEY_BYTES bytes without a check, so the key file must be
    // at least that long.
    const Key master = derive_filekey_hkdf(
        std::span<const std::uint8_t, KEY_BYTES>(file_key.span().data(), KEY_BYTES), salt);
    const Subkeys sub = derive_subkeys(master, salt);
    const auto mode_byte = static_cast<std::uint8_t>(MODE_FILEKEY | (hidden ? MODE_FLAG_HAS_INNER_META : 0));
    // The key check value is computed over this context and then stored in the header, so the
    // context comes first. Mode, lengths, the numbers 1, 32768, 1 and the salt must match those
    // given to build_header. The lengths are 16 bits wide, so neither text may exceed 65535 bytes.
    const auto ctx = build_header_ctx(mode_byte, static_cast<std::uint16_t>(name.size()),
                                      static_cast<std::uint16_t>(ext.size()), 1, 32768, 1, salt);
    MemoryWriter out;
    const Bytes header =
        build_header(name, ext, MODE_FILEKEY, 1, 32768, 1, salt, hidden, compute_kcv(sub.k_kcv, ctx));
    // The header goes out before the frames, and the same bytes are handed to write_chunk_stream
    // as header_bytes.
    out.write(header);
    // Only the content passes through the reader. The record travels as plaintext_prefix, and
    // total_target counts both: for "escape\n" without a record it is 0 + 7.
    const Bytes plaintext = bytes_of(content);
    MemoryReader input(plaintext);
    write_chunk_stream(out, input,
                       {.header_bytes = header,
                        .chunk_bytes = chunk_bytes,
                        .k_aead = sub.k_aead,
                        .k_filemac = derive_filemac_key(master, salt),
                        .nonce_prefix = fuzz::FIXED_NONCE_PREFIX,
                        .plaintext_prefix = record,
                        .total_target = record.size() + plaintext.size()});
    return out.take();
}

}  // namespace

// Each table below feeds one or two targets through put. No seed is ever removed, so one dropped
// from a table stays in the corpus folder until it is deleted by hand.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> <test data folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    const std::filesystem::path test_data = argv[2];
    // target is both the subfolder and the fuzz target whose input layout the bytes must follow.
    const auto put = [&](std::string_view target, std::string_view name, ByteView bytes) {
        std::filesystem::create_directories(corpus / target);
        fuzz::write_bytes(corpus / target / name, bytes);
    };

    // The columns of Plain are file name, content, hide_metadata and chunk_bytes. These names must
    // be ones the file system can hold, since container_of creates a real file for each.
    const std::vector<std::pair<std::string, Plain>> containers = {
        {"clear_name", {"notes.txt", "a short note\n", false, 16}},
        {"hidden_name", {"secret plan.md", "hidden name, three frames of 16 bytes", true, 16}},
        {"hidden_tiny_chunks", {"x.bin", "tiny", true, 1}},
        {"empty_clear", {"empty.txt", "", false, 16}},
        {"empty_hidden", {"empty.dat", "", true, 16}},
        {"no_extension", {"README", "no extension\n", false, 64}},
        {"dot_dot_name", {"..x", "two dots\n", false, 64}},
        {"device_name", {"CON.txt", "a Windows device name\n", false, 64}},
    };
    for (const auto& [name, plain] : containers) {
        const Bytes c = container_of(plain);
        put("decrypt_file", name + ".enc", c);
        // The whole container serves here too: the header target accepts bytes after the header,
        // as it only requires data_offset to be at most the size.
        put("header", name + ".enc", c);
    }
    // Names such as "../../escaped" cannot belong to a single real file, so these containers are
    // assembled by hand. In hidden_path_up the texts alone take 4 + 3 bytes, so chunks of 4 split
    // the record across frames.
    const std::vector<std::pair<std::string, Bytes>> hostile = {
        {"name_dot_dot", crafted_container("..", "", false, {}, "up one folder\n", 64)},
        {"name_path_up", crafted_container("../../escaped", ".txt", false, {}, "escape\n", 64)},
        {"name_absolute", crafted_container("/etc/cron.d/x", "", false, {}, "absolute\n", 64)},
        {"hidden_dot", crafted_container("", "", true, pack_inner_meta(".", ""), "a dot\n", 64)},
        {"hidden_path_up",
         crafted_container("", "", true, pack_inner_meta("../x", ".sh"), "across frames", 4)},
        {"hidden_no_record", crafted_container("", "", true, {}, "no record at all", 64)},
        {"hidden_and_clear",
         crafted_container("clear", ".txt", true, pack_inner_meta("inner", ".md"), "both", 64)},
        {"key_suffix",
         crafted_container("restored", ".KEY", false, {}, "32 bytes of key file contents..", 64)},
    };
    for (const auto& [name, c] : hostile) {
        put("decrypt_file", name + ".enc", c);
    }
    // These names already end in ".enc", so nothing is appended to them.
    for (const std::string_view golden : {"golden_keyfile_hidden.enc", "golden_password.enc"}) {
        const Bytes c = read_all(test_data / golden);
        put("decrypt_file", golden, c);
        put("header", golden, c);
    }

    // Each entry is a plaintext and its chunk size. The 40 bytes of three_frames split into 16 +
    // 16 + 8, and byte_frames puts each of its 3 bytes in a frame of its own.
    const std::vector<std::pair<std::string, std::pair<std::string, std::uint32_t>>> streams = {
        {"empty", {"", 16}},
        {"one_frame", {"hello, stream", 16}},
        {"three_frames", {"forty bytes of plaintext in three frames", 16}},
        {"byte_frames", {"abc", 1}},
    };
    for (const auto& [name, stream] : streams) {
        put("chunk_stream", name, fuzz::seal_stream(bytes_of(stream.first), stream.second));
    }

    // Control bytes (chunk size, change, offset, value) and a plaintext.
    const std::vector<std::pair<std::string, Bytes>> mutations = {
        {"flip_tag", bytes_of(std::string("\x0f\x00\x00\x00\x00\x30\x01", 7) + "plaintext of two frames")},
        {"swap_frames", bytes_of(std::string("\x07\x04\x00\x00\x00\x00\x01", 7) + "sixteen bytes!!!")},
        {"repeat_frame", bytes_of(std::string("\x03\x06\x00\x00\x00\x01\x00", 7) + "abcdefgh")},
        {"append", bytes_of(std::string("\x1f\x07\x00\x00\x00\x05\x41", 7) + "appended bytes are ignored")},
        {"cut_footer", bytes_of(std::string("\x1f\x03\x00\x00\x00\x40\x00", 7) + "cut")},
    };
    // The explicit length 7 keeps the zero control bytes; without it flip_tag would end after
    // \x0f. The plaintext is a separate literal because a hex escape takes every hex digit that
    // follows: in repeat_frame \x00 would swallow "abcdef".
    for (const auto& [name, bytes] : mutations) {
        put("chunk_stream_mutate", name, bytes);
    }

    // Built in a lambda that is called at once, so that the last two records can be altered while
    // the list itself stays const. The lengths in too_large are 65535 and 1, with no text behind
    // them.
    const std::vector<std::pair<std::string, Bytes>> records = [] {
        std::vector<std::pair<std::string, Bytes>> r = {
            {"record", pack_inner_meta("report", ".pdf")},
            {"empty_record", pack_inner_meta("", "")},
            {"not_utf8", pack_inner_meta("\xff\xfe", ".\xc3")},
            {"too_large", bytes_of(std::string("EMETA2\xff\xff\x00\x01", 10))},
        };
        // The record must end where its lengths say, and the five bytes after it must not count as
        // consumed.
        Bytes trailing = pack_inner_meta("name", ".ext");
        trailing.insert(trailing.end(), {'p', 'l', 'a', 'i', 'n'});
        r.emplace_back("record_then_plaintext", trailing);
        Bytes cut = pack_inner_meta("a longer name", ".txt");
        // The extension has 4 bytes, so the cut falls inside it: both lengths are readable, and
        // the parser has to ask for exactly 3 bytes more than it was given.
        cut.resize(cut.size() - 3);
        r.emplace_back("cut_record", cut);
        return r;
    }();
    for (const auto& [name, bytes] : records) {
        put("inner_meta", name, bytes);
    }

    // A flags byte, the name, a zero byte and the extension.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"plain", std::string("\0report\0pdf", 11)},
        {"taken", std::string("\1report\0.pdf", 12)},
        {"dot_dot", std::string("\0..", 3)},
        {"dot", std::string("\1.", 2)},
        {"device", std::string("\0con\0txt", 8)},
        {"separators", std::string("\0a/b\\c:d*?\0..pdf", 16)},
        {"spaces_dots", std::string("\0  name . .\0 . ", 15)},
        {"not_utf8", std::string("\0\xff\xfe\x80\0\xc3", 6)},
        {"controls", std::string("\0a\tb\nc\x7f\0\x1b", 9)},
        {"long", std::string(1, '\1') + std::string(300, 'n') + std::string(1, '\0') + std::string(40, 'e')},
        {"long_multibyte", std::string(1, '\0') +
                               [] {
                                   // 200 two-byte characters make 400 bytes, so counting
                                   // characters and counting bytes give different results, and a
                                   // cut at an odd byte would split a character.
                                   std::string s;
                                   for (int i = 0; i < 200; ++i) {
                                       s += "\xc3\xa9";
                                   }
                                   return s;
                               }()},
    };
    // The lengths are spelled out because a leading \0 would end a plain literal at once: "plain"
    // is 1 + 6 + 1 + 3 = 11 bytes. A \1 in front makes the target occupy the fitted name first.
    // Without a second zero byte, as in dot_dot, the extension is empty.
    for (const auto& [name, text] : names) {
        put("output_names", name, bytes_of(text));
    }
    return 0;
}
