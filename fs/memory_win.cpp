// Memory figures on Windows: GlobalMemoryStatusEx gives installed and free physical memory and the
// virtual address space left to this process.
#include <windows.h>

#include "fs/memory.h"

namespace quillvane::os {

MemoryFigures memory_figures() {
    MemoryFigures f;
    MEMORYSTATUSEX st{};
    st.dwLength = sizeof(st);
    if (GlobalMemoryStatusEx(&st) != 0) {
        f.physical = st.ullTotalPhys;
        f.available = st.ullAvailPhys;
        f.limit_headroom = st.ullAvailVirtual;
    }
    return f;
}

}  // namespace quillvane::os
