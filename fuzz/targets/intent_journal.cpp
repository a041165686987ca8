// The journal reader and the recovery on an arbitrary record in a job folder's working folder. A record
// that is read names the input and the output by one path component each, never "." or ".."; the
// recovery raises nothing, never creates an entry, and never touches anything beside the job folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "common/log.h"
#include "fs/intent_journal.h"
#include "fs/working_folder.h"
#include "fuzz/support.h"

using namespace quillvane;
using quillvane::fuzz::check;

namespace {

bool is_one_component(const std::filesystem::path& name) {
    return !name.empty() && name == name.filename() && name != "." && name != ".." && !name.has_root_path();
}

std::string read_text(const std::filesystem::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[256];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        std::fclose(f);
    }
    return out;
}

void write_text(const std::filesystem::path& p, std::string_view text) {
    fuzz::write_bytes(p, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Recoveries log every decision; here they would only drown libFuzzer's output.
    static const bool quiet = (logger_set_suppressed(true), true);
    (void)quiet;
    const std::filesystem::path root = fuzz::scratch_root() / "journal";
    const std::filesystem::path job = root / "job";
    const std::filesystem::path beside = root / "beside";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(job);
    std::filesystem::create_directories(beside);
    write_text(job / "a.txt", "the input");
    write_text(job / "b.enc", "the output");
    write_text(beside / "a.txt", "not ours");
    const std::filesystem::path record = ensure_tmp_secure_dir(job) / "0123456789abcdef.intent";
    fuzz::write_bytes(record, {data, size});

    try {
        if (const std::optional<Intent> intent = read_intent(record, job)) {
            check(is_one_component(intent->input_name), "a record names an input outside its folder");
            check(is_one_component(intent->output_name), "a record names an output outside its folder");
            check(intent->folder == job, "a record moved to another folder");
        }
        recover_intents(job);
    } catch (...) {
        fuzz::fail_unexpected_exception();
    }

    const std::set<std::string> allowed = {"a.txt", "b.enc", ".tmp_secure"};
    for (const std::string& name : fuzz::entry_names(job)) {
        check(allowed.count(name) == 1, "the recovery created an entry in the job folder");
    }
    check(fuzz::entry_names(beside) == std::set<std::string>{"a.txt"},
          "the recovery changed the folder beside");
    check(read_text(beside / "a.txt") == "not ours", "the recovery changed a file beside the job folder");
    check(fuzz::entry_names(root) == std::set<std::string>{"beside", "job"},
          "the recovery wrote beside the job");
    return 0;
}
