// The SHA-256 digest of a payload file and its comparison with the expected digest.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "src/base/block_step.h"

namespace quorvane {

// 64 lowercase hexadecimal characters, or empty when the file's size is not the expected size.
using FileDigest = std::wstring;

// Reads the file once, calling `step` before the first block and after every block (the
// caller's cancel poll); a file of another size than expectedSize is not read and gives the
// empty digest.
FileDigest computeFileDigest(const std::wstring& path, std::uint64_t expectedSize, BlockStep step);

// Reads an open file from its present position to its end, calling `step` as above; for a file
// the caller holds open so that nobody changes it meanwhile.
FileDigest computeDigestOfOpenFile(HANDLE file, BlockStep step);

// Equal as whole strings, ASCII letters without regard to case; the empty digest never matches.
bool digestMatches(const FileDigest& digest, const std::wstring& expectedDigest);

}  // namespace quorvane
