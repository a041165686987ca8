// What the Windows file and platform code share: the identity read from a handle's information.
#pragma once

#include <windows.h>

#include "fs/platform.h"

namespace quillvane::os {

FileIdentity identity_from_info(const BY_HANDLE_FILE_INFORMATION& info);

}  // namespace quillvane::os
