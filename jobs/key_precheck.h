// The wrong secret first: a decrypt or verify job proves its password or key against the first
// container it selected before it touches anything, so a mistyped password ends the job after one
// derivation instead of failing every file in turn.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/callbacks.h"
#include "engine/header.h"
#include "engine/key_cache.h"

namespace quillvane {

// "The password or key does not open <name>. Nothing was changed.", with the name stored in the
// header, or the container's path when the header stores none.
std::string wrong_secret_message(const std::filesystem::path& container, const EncHeader& hdr);

// Runs the key check of `first` through the job's cache (the key it derives serves that file's own
// turn). Returns the message that ends the job when the check fails; no value when the key opens it,
// or when the container fails for another reason (damage, a missing credential, too little memory),
// which that file's turn reports as its own failure. CancelledError when the job is cancelled while
// it waits; reads `first` and writes nothing.
std::optional<std::string> precheck_first_container(const std::filesystem::path& first, KeyCache& cache,
                                                    const CancelCallback& cancel_cb);

}  // namespace quillvane
