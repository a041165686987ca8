// The --json output: one object per line on standard output. Texts that are not valid UTF-8 (file
// names may be any bytes) are written with U+FFFD in their place and, beside them, their exact bytes
// in hexadecimal under the same key with "_hex" appended.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quillvane::cli {

using Json = nlohmann::ordered_json;

void put_text(Json& object, const std::string& key, const std::string& bytes);
void put_path(Json& object, const std::string& key, const std::filesystem::path& path);

// The object on one line of standard output, flushed.
void print_json_line(const Json& object);

}  // namespace quillvane::cli
