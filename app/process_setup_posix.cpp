// Process set-up on POSIX systems: no core files.
#include <sys/resource.h>

#include "app/process_setup.h"

namespace quillvane {

void _set_app_user_model_id() {}

void _disable_process_dumps() {
    // Soft and hard limit both 0: a crash leaves no core file, and the process cannot raise it again.
    const rlimit none{0, 0};
    static_cast<void>(::setrlimit(RLIMIT_CORE, &none));
}

}  // namespace quillvane
