// POSIX platform: events, waiting, the tick count and sleeping.
//
// Named events live in shared memory (platform/posix/named_event.cpp), so that every process
// of the machine that uses the same object directory sees the same object.
#pragma once

#include "platform/posix/kernel/w32_base.h"

typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- access rights of events -----------------------------------------------------------------
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u

// ---- waiting ---------------------------------------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

extern "C++" {

// ---- events ----------------------------------------------------------------------------------
// A name that already exists returns a handle to that event, leaves its reset mode and state
// alone, and sets the last error to ERROR_ALREADY_EXISTS. Without a name the event is private.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);

// Null with ERROR_FILE_NOT_FOUND when no event of that name exists.
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// ---- time ------------------------------------------------------------------------------------
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);

}  // extern "C++"
