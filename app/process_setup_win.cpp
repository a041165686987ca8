// Process set-up on Windows: the application identity, heap-free error reports and no error boxes.
#include <windows.h>

#include "app/process_setup.h"

namespace quillvane {

namespace {

constexpr DWORD WER_FAULT_REPORTING_FLAG_NOHEAP = 1;
constexpr UINT ERROR_MODE =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT | SEM_NOOPENFILEERRORBOX;
static_assert(ERROR_MODE == 0x8007);

// System libraries are loaded from System32 only, never from the program's or the current folder,
// where a planted copy could otherwise be picked up.
HMODULE load_system_library(const wchar_t* name) {
    return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class Fn>
Fn proc_address(HMODULE module, const char* name) {
    // Through a plain function pointer, the form that converts to any other without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace

void _set_app_user_model_id() {
    // The library stays loaded: the identity belongs to the process for its whole life.
    const HMODULE shell32 = load_system_library(L"shell32.dll");
    if (shell32 == nullptr) {
        return;
    }
    using SetIdFn = HRESULT(WINAPI*)(PCWSTR);
    if (const auto set_id = proc_address<SetIdFn>(shell32, "SetCurrentProcessExplicitAppUserModelID")) {
        static_cast<void>(set_id(APP_USER_MODEL_ID));
    }
}

void _disable_process_dumps() {
    // Two independent steps: a missing wer.dll must not skip the error mode.
    if (const HMODULE wer = load_system_library(L"wer.dll")) {
        using WerSetFlagsFn = HRESULT(WINAPI*)(DWORD);
        if (const auto set_flags = proc_address<WerSetFlagsFn>(wer, "WerSetFlags")) {
            static_cast<void>(set_flags(WER_FAULT_REPORTING_FLAG_NOHEAP));
        }
    }
    static_cast<void>(::SetErrorMode(ERROR_MODE));
}

}  // namespace quillvane
