// Memory wiping on POSIX systems.
#include <string.h>

#include "common/wipe.h"

namespace quillvane {

void wipe_memory(void* data, std::size_t len) {
    if (data != nullptr && len > 0) {
        ::explicit_bzero(data, len);
    }
}

}  // namespace quillvane
