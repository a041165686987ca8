// The callbacks the pipelines take: a cancel test polled before every frame, and progress in bytes.
#pragma once

#include <cstdint>
#include <functional>

namespace quillvane {

// Returns true once the user has asked to stop. May be empty: never cancelled.
using CancelCallback = std::function<bool()>;
// Plaintext bytes done so far out of a total (0 means an empty file). May be empty: no reports.
using BytesCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace quillvane
