// The master keys of one decryption or verify job, kept by (key mode, salt, t, m, p) so that the
// containers of a job that derived its key once open without a second Argon2id run. The cache lives as
// long as its job: nothing is kept across jobs and nothing is written; the keys are wiped with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "engine/callbacks.h"
#include "engine/container_keys.h"
#include "engine/format.h"
#include "engine/header.h"
#include "engine/secret.h"

namespace quillvane {

class KeyCache {
  public:
    // The job's credentials, which must outlive the cache; `max_kdf_mib` caps the memory of a
    // derivation beside the process's own figures.
    KeyCache(const SecretBytes* password, const SecretBytes* filekey,
             std::optional<std::uint64_t> max_kdf_mib = std::nullopt);
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // unlock_container through the cache, with its failures. Safe on several threads at once: one
    // Argon2id run at a time (its memory is counted once), and a key that another thread is deriving
    // is waited for, not derived again. `cancel_cb` is polled before a derivation starts, so a job
    // cancelled while others wait for the derivation lock ends without running them.
    ContainerKeys unlock(const EncHeader& hdr, const CancelCallback& cancel_cb = {});

    // Called after each Argon2id run with its wall time in seconds, on the thread that ran it.
    void set_on_derivation(std::function<void(double seconds)> observer);

    // Argon2id runs so far.
    std::size_t derivations() const;

  private:
    using Slot = std::tuple<std::uint8_t, std::array<std::uint8_t, SALT_LEN>, std::uint32_t, std::uint32_t,
                            std::uint32_t>;

    std::optional<Key> find(const Slot& slot) const;

    const SecretBytes* password_;
    const SecretBytes* filekey_;
    std::optional<std::uint64_t> max_kdf_mib_;
    std::function<void(double)> on_derivation_;

    mutable std::mutex lock_;  // guards keys_ and derivations_
    std::map<Slot, Key> keys_;
    std::size_t derivations_ = 0;
    std::mutex derive_lock_;  // held for the whole of one Argon2id run
};

}  // namespace quillvane
