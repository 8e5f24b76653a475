// The SHA-256 digest of a payload file and its comparison with the expected digest.
#pragma once

#include <string>

// 64 lowercase hexadecimal characters, or empty when the file's size is not the expected size.
using FileDigest = std::wstring;

FileDigest computeFileDigest(const std::wstring& path);

bool digestMatches(const FileDigest& digest);
