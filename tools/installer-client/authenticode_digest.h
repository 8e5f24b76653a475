// The fetcher's pin: the SHA-256 of a PE image as Authenticode hashes it, which names the code
// and data the build made whatever signature is added to it, replaced or removed later.
#pragma once

#include <string>

#include "platform/win32.h"

namespace quorvane {

// The SHA-256 of the open file without its CheckSum field, without the certificate table's entry
// of the data directories and without the certificate table; where the image does not end on an
// 8-byte boundary, the zeros a signer writes before the table are hashed in their place. Reads
// from the start of the file to its end; 64 lowercase hexadecimal digits, or empty where the
// hash is not defined for the file: headers cut short, sections that overlap, leave a gap or
// run past the file, a certificate table that is not at the end of the file, is misaligned or
// holds more than one signature. Raises Failure when the file cannot be read.
std::wstring computeAuthenticodeDigest(HANDLE file);

// The pin a caller checks its fetcher by: the Authenticode digest of a Windows program (a file
// that starts with "MZ"); the plain SHA-256 of any other file, the programs of the Linux build.
// Windows starts no such file as a program, and its SHA-256 is no program's Authenticode digest
// unless SHA-256 is broken. Empty where a Windows program has no Authenticode digest.
std::wstring computeFetcherPin(HANDLE file);

}  // namespace quorvane
