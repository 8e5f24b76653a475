// The one read and the one write of the program's files, for the engines and the small-file
// primitives alike, every failure as Failure (5, Windows error), not retryable.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Moves the file pointer to `offset` from the start of the file.
void seekChecked(HANDLE file, std::uint64_t offset);

// Writes all `size` bytes; a write that succeeds short is the disk full (39), since it sets no
// error of its own to raise.
void writeAllChecked(HANDLE file, const void* data, DWORD size);

// Reads up to `size` bytes and returns how many arrived (0 at the end of the file).
DWORD readSomeChecked(HANDLE file, void* data, DWORD size);
