// What the POSIX file and platform code share: the identity read from a status record.
#pragma once

#include <sys/stat.h>

#include "fs/platform.h"

namespace quillvane::os {

FileIdentity identity_from_stat(const struct stat& st);

}  // namespace quillvane::os
