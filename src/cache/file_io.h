// Positioned writes and reads of the transfer engines' own files, every failure as
// Failure (5, Windows error), not retryable.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Moves the file pointer to `offset` from the start of the file.
void seekChecked(HANDLE file, std::uint64_t offset);

// Writes all `size` bytes; a short write counts as a failure.
void writeAllChecked(HANDLE file, const void* data, DWORD size);

// Reads up to `size` bytes and returns how many arrived (0 at the end of the file).
DWORD readSomeChecked(HANDLE file, void* data, DWORD size);
