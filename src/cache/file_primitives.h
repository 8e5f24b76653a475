// Checked file primitives: every open refuses links, directories and files with several names;
// the one read, the one write and the one flush of the program's files, for the engines and the
// small files alike. Every failure is Failure (5, Windows error), not retryable.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

namespace quorvane {

// directory + one backslash + name; the directory is not examined.
std::wstring joinPath(const std::wstring& directory, const std::wstring& name);

// CreateFileW without following links, then the identity check.
UniqueFileHandle openFileChecked(const std::wstring& path, DWORD desiredAccess, DWORD creationDisposition,
                                 DWORD shareMode);

// As openFileChecked, but an empty handle where the file refuses this access now: its attributes
// or its descriptor (5), or another handle's sharing (32).
UniqueFileHandle openFileUnlessRefused(const std::wstring& path, DWORD desiredAccess, DWORD creationDisposition,
                                       DWORD shareMode);

std::uint64_t getFileSizeChecked(HANDLE file);

// Moves the file pointer to `offset` from the start of the file.
void seekChecked(HANDLE file, std::uint64_t offset);

// Writes all `size` bytes; a write that succeeds short is the disk full (39), since it sets no
// error of its own to raise.
void writeAllChecked(HANDLE file, const void* data, DWORD size);

// Reads up to `size` bytes and returns how many arrived (0 at the end of the file).
DWORD readSomeChecked(HANDLE file, void* data, DWORD size);

// The file's data on the disk before anything that depends on it.
void flushChecked(HANDLE file);

// Empties the file and leaves the file pointer at 0.
void truncateToEmpty(HANDLE file);

// The bytes of a file of at most 4096 bytes; empty when the file is absent.
std::string readSmallFile(const std::wstring& path);

// Replaces the content with these bytes and flushes it. Not atomic.
void writeWholeFile(const std::wstring& path, const std::string& bytes);

// Clears FILE_ATTRIBUTE_READONLY, which keeps out every write and delete of the file; an absent
// file is skipped.
void clearReadOnly(const std::wstring& path);

// Deletes a plain file of one name, read-only or not; an absent file is skipped.
void deleteFileChecked(const std::wstring& path);

// A file counts as present when its attributes can be read.
bool isPresent(const std::wstring& path);

}  // namespace quorvane
