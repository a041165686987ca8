// What a job's tree holds, seen independently of the job: which originals are there in plain form,
// which inside a container (checked by decrypting a copy, name and content), and everything that is
// neither. Used by the tests that interrupt whole jobs (kills, faults, power cuts).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decrypt_file.h"
#include "engine/secret.h"
#include "support/temp_dir.h"

namespace quillvane::test {

using Tree = std::map<std::string, std::string>;  // relative path -> content

// The small tree the interrupted-job tests run over: a short file, a multi-frame one at small chunk
// sizes, and an empty one two folders down.
inline Tree small_tree() {
    std::string middle(10000, '\0');
    for (std::size_t i = 0; i < middle.size(); ++i) {
        middle[i] = static_cast<char>('a' + (i * 31) % 26);
    }
    return Tree{{"alpha.txt", "alpha\n"}, {"sub/notes.md", middle}, {"sub/deeper/empty", ""}};
}

inline bool in_working_folder(const std::filesystem::path& rel) {
    constexpr std::string_view WORKING = ".tmp_secure";
    for (const std::filesystem::path& part : rel) {
        if (part == WORKING) {
            return true;
        }
    }
    return false;
}

struct Census {
    std::map<std::string, int> plain;
    std::map<std::string, int> sealed;
    std::vector<std::string> strays;   // files of the user's folders that are neither
    std::vector<std::string> working;  // entries below working folders
    int lost = 0;
    int duplicates = 0;
    int done_encrypted = 0;
    int done_decrypted = 0;
    // Originals without a container, and without a plain copy: what an encryption or a decryption
    // still has to do (a file that is in both forms is finished by the recovery, and not counted).
    int unsealed = 0;
    int unplain = 0;
};

// `scratch` is a folder of the test's own where containers are copied to be decrypted.
inline Census take_census(const std::filesystem::path& root, const Tree& originals, const SecretBytes& key,
                          const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    Census c;
    const fs::path unseal = scratch / "unseal";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = fs::relative(it->path(), root);
        if (in_working_folder(rel)) {
            c.working.push_back(rel.string());
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        const std::string content = read_file(it->path());
        const auto orig = originals.find(rel.string());
        if (orig != originals.end() && orig->second == content) {
            c.plain[rel.string()] += 1;
            continue;
        }
        if (it->path().extension() == ".enc") {
            fs::remove_all(unseal);
            fs::create_directories(unseal);
            const fs::path copy = unseal / it->path().filename();
            fs::copy_file(it->path(), copy);
            try {
                const fs::path out = decrypt_file(copy, nullptr, &key, DecryptOptions{}).output;
                const std::string name = (rel.parent_path() / out.filename()).string();
                const auto match = originals.find(name);
                if (match != originals.end() && match->second == read_file(out)) {
                    c.sealed[name] += 1;
                    continue;
                }
            } catch (const std::exception&) {
            }
        }
        c.strays.push_back(rel.string());
    }
    for (const auto& [name, content] : originals) {
        const int p = c.plain[name];
        const int s = c.sealed[name];
        c.lost += p + s == 0 ? 1 : 0;
        c.duplicates += s > 1 ? 1 : 0;
        c.done_encrypted += p == 0 && s == 1 ? 1 : 0;
        c.done_decrypted += p == 1 && s == 0 ? 1 : 0;
        c.unsealed += s == 0 ? 1 : 0;
        c.unplain += p == 0 ? 1 : 0;
    }
    return c;
}

inline std::string describe(const Census& c) {
    std::string out =
        "lost=" + std::to_string(c.lost) + " duplicates=" + std::to_string(c.duplicates) + " strays:";
    for (const auto& s : c.strays) {
        out += " " + s;
    }
    out += " working:";
    for (const auto& w : c.working) {
        out += " " + w;
    }
    return out;
}

}  // namespace quillvane::test
