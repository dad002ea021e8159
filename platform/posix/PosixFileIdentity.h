#pragma once
#include <sys/stat.h>

#include "core/system/FileSystem.h"

namespace vantrel {

// The file a stat() result describes: its device and inode.
inline FileIdentity IdentityOf(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

} // namespace vantrel
