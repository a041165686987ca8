// Memory wiping on Windows.
#include <windows.h>

#include "common/wipe.h"

namespace quillvane {

void wipe_memory(void* data, std::size_t len) {
    if (data != nullptr && len > 0) {
        ::SecureZeroMemory(data, len);
    }
}

}  // namespace quillvane
