// The one platform include of the product. On Windows it is the SDK; elsewhere it is our own
// implementation of the Windows API subset that the product calls (platform/posix).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <winhttp.h>
#include <bcrypt.h>
#include <sddl.h>
#include <aclapi.h>
#include <shlobj.h>
#include <knownfolders.h>
#else
#include "platform/posix/w32_api.h"
#endif
