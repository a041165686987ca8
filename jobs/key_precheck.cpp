// The key check of a job's first container.
#include "jobs/key_precheck.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"

namespace quillvane {

std::string wrong_secret_message(const std::filesystem::path& container, const EncHeader& hdr) {
    const std::string stored = hdr.name + hdr.ext;
    const std::string shown = stored.empty() ? path_display(container) : stored;
    return "The password or key does not open " + shown + ". Nothing was changed.";
}

std::optional<std::string> precheck_first_container(const std::filesystem::path& first, KeyCache& cache,
                                                    const CancelCallback& cancel_cb) {
    EncHeader hdr;
    try {
        hdr = parse_header(first);
        cache.unlock(hdr, cancel_cb);
    } catch (const KCVError&) {
        return wrong_secret_message(first, hdr);
    } catch (const CancelledError&) {
        throw;
    } catch (const Error& e) {
        log_debug("Key check of %s left to its turn (%s)", first, e);
        return std::nullopt;
    }
    // A cancel during the derivation is noticed as soon as it returns.
    if (cancel_cb && cancel_cb()) {
        throw CancelledError();
    }
    return std::nullopt;
}

}  // namespace quillvane
