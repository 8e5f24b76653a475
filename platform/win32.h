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
// Documented WinHTTP option that mingw-w64's winhttp.h does not name yet.
#ifndef WINHTTP_OPTION_DISABLE_GLOBAL_POOLING
#define WINHTTP_OPTION_DISABLE_GLOBAL_POOLING 195
#endif
// Documented system error code that mingw-w64's winerror.h does not name.
#ifndef ERROR_UNHANDLED_EXCEPTION
#define ERROR_UNHANDLED_EXCEPTION 574L
#endif
#else
#include "platform/posix/w32_api.h"
#endif
