// Hex helpers for known-answer tests.
#pragma once

#include <string>
#include <string_view>

#include "engine/crypto.h"

namespace quillvane::test {

Bytes unhex(std::string_view hex);
std::string hex(ByteView bytes);

}  // namespace quillvane::test
