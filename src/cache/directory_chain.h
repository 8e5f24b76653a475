// The folders of a full path: drive form on a fixed drive, and real directories all the way down.
#pragma once

#include <string>

namespace quorvane {

// The full-path form of path by the Windows rules. Raises Failure (5, the error).
std::wstring getFullPath(const std::wstring& path);

// "X:\..." on a fixed drive, with no further colon (no stream, no device form). Raises
// Failure (5, ERROR_BAD_PATHNAME) otherwise.
void requireDrivePathForm(const std::wstring& path);

// A real directory: readable attributes, no reparse point, the directory bit set. Raises
// Failure (5, the error) or (5, ERROR_ACCESS_DENIED).
void requireRealDirectory(const std::wstring& path);

// path in drive form, and path and every folder above it below the root real directories.
void validateDirectoryChain(const std::wstring& path);

}  // namespace quorvane
