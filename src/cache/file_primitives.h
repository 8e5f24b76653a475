// Checked file primitives: every open refuses links, directories and files with several names.
// Every failure is Failure (5, ...), not retryable.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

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

// Empties the file and leaves the file pointer at 0.
void truncateToEmpty(HANDLE file);

// The bytes of a file of at most 4096 bytes; empty when the file is absent.
std::string readSmallFile(const std::wstring& path);

// Replaces the content with these bytes and flushes it. Not atomic.
void writeWholeFile(const std::wstring& path, const std::string& bytes);

// Deletes a plain file of one name; an absent file is skipped.
void deleteFileChecked(const std::wstring& path);

// A file counts as present when its attributes can be read.
bool isPresent(const std::wstring& path);
