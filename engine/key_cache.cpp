// The job's key cache. A master key is stored before its key check: it is a function of the job's
// credential and the slot alone, so it serves every container of that slot, right or wrong.
#include "engine/key_cache.h"

#include <chrono>

#include "common/errors.h"

namespace quillvane {

KeyCache::KeyCache(const SecretBytes* password, const SecretBytes* filekey,
                   std::optional<std::uint64_t> max_kdf_mib)
    : password_(password), filekey_(filekey), max_kdf_mib_(max_kdf_mib) {}

void KeyCache::set_on_derivation(std::function<void(double seconds)> observer) {
    const std::lock_guard guard(lock_);
    on_derivation_ = std::move(observer);
}

std::size_t KeyCache::derivations() const {
    const std::lock_guard guard(lock_);
    return derivations_;
}

std::optional<Key> KeyCache::find(const Slot& slot) const {
    const std::lock_guard guard(lock_);
    const auto it = keys_.find(slot);
    if (it == keys_.end()) {
        return std::nullopt;
    }
    return it->second;
}

ContainerKeys KeyCache::unlock(const EncHeader& hdr, const CancelCallback& cancel_cb) {
    // In key-file mode t, m and p take no part in the key, but they are part of the slot all the same:
    // the slot names what the header says, never what the key depends on.
    const Slot slot{hdr.mode, hdr.salt, hdr.t, hdr.m, hdr.p};
    if (std::optional<Key> known = find(slot)) {
        return prove_master_key(hdr, *known);
    }
    if (hdr.mode != MODE_PASSWORD) {
        // An HKDF costs less than the lock would.
        const Key master = container_master_key(hdr, password_, filekey_, max_kdf_mib_);
        {
            const std::lock_guard guard(lock_);
            keys_.try_emplace(slot, master);
        }
        return prove_master_key(hdr, master);
    }
    const std::unique_lock derive_guard(derive_lock_);
    // Another thread may have derived it while this one waited.
    if (std::optional<Key> known = find(slot)) {
        return prove_master_key(hdr, *known);
    }
    if (cancel_cb && cancel_cb()) {
        throw CancelledError();
    }
    const auto start = std::chrono::steady_clock::now();
    const Key master = container_master_key(hdr, password_, filekey_, max_kdf_mib_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::function<void(double)> observer;
    {
        const std::lock_guard guard(lock_);
        keys_.try_emplace(slot, master);
        ++derivations_;
        observer = on_derivation_;
    }
    if (observer) {
        observer(seconds);
    }
    return prove_master_key(hdr, master);
}

}  // namespace quillvane
