// The platform flag, and the platform as a value for the pure rules that differ by platform.
#pragma once

namespace quillvane {

#ifdef _WIN32
inline constexpr bool IS_WIN = true;
#else
inline constexpr bool IS_WIN = false;
#endif

enum class Platform { Posix, Windows };

inline constexpr Platform HOST_PLATFORM = IS_WIN ? Platform::Windows : Platform::Posix;

}  // namespace quillvane
