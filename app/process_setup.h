// Process-wide set-up done before the toolkit starts: the Windows application identity and the
// hardening against crash dumps and error boxes. Free of Qt so the Windows side builds on its own.
#pragma once

namespace quillvane {

// Windows groups the taskbar entries and notifications of the process under this identity.
inline constexpr wchar_t APP_USER_MODEL_ID[] = L"Quillvane.Torvell.v2";

// Sets the Windows application identity; does nothing elsewhere. Best effort: never fails.
void _set_app_user_model_id();

// Keeps the process's memory out of crash dumps and error reports and suppresses the system's error
// boxes. Best effort: never fails.
void _disable_process_dumps();

}  // namespace quillvane
