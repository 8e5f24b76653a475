// The SHA-256 digest of a payload file and its comparison with the expected digest.
#pragma once

#include <cstdint>
#include <string>

// 64 lowercase hexadecimal characters, or empty when the file's size is not the expected size.
using FileDigest = std::wstring;

// Reads the file once, polling the cancel signal before every block; a file of another size
// than expectedSize is not read and gives the empty digest.
FileDigest computeFileDigest(const std::wstring& path, std::uint64_t expectedSize);

// Equal as whole strings, ASCII letters without regard to case; the empty digest never matches.
bool digestMatches(const FileDigest& digest, const std::wstring& expectedDigest);
