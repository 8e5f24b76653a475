// POSIX platform: shell folders and the COM task allocator.
#pragma once

#include "platform/posix/kernel/w32_base.h"

typedef GUID KNOWNFOLDERID;
#define REFKNOWNFOLDERID const KNOWNFOLDERID&

// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}: C:\ProgramData.
extern const KNOWNFOLDERID FOLDERID_ProgramData;

extern "C++" {

// The path of a known folder, allocated with CoTaskMemAlloc. Fails with
// HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) when drive C: does not exist.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD flags, HANDLE token, PWSTR* path);

LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

}  // extern "C++"
