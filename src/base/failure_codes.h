// Every fixed failure code of the program, in one place. Codes that come from a failed system
// call are that call's error and are not listed here.
#pragma once

#include <cstdint>

namespace FailureCode {

// Windows error codes used as reasons.
inline constexpr std::int32_t invalidFunction = 1;      // a CNG hashing call failed
inline constexpr std::int32_t fileNotFound = 2;
inline constexpr std::int32_t pathNotFound = 3;         // no ProgramData known folder
inline constexpr std::int32_t accessDenied = 5;         // identity or protection check failed
inline constexpr std::int32_t invalidData = 13;         // a file larger than it may be
inline constexpr std::int32_t crc = 23;                 // the payload's digest is wrong
inline constexpr std::int32_t sharingViolation = 32;
inline constexpr std::int32_t handleEof = 38;           // data ended early
inline constexpr std::int32_t handleDiskFull = 39;      // a write that succeeded short
inline constexpr std::int32_t invalidParameter = 87;    // command line, settings, URL policy
inline constexpr std::int32_t insufficientBuffer = 122;
inline constexpr std::int32_t dirNotEmpty = 145;
inline constexpr std::int32_t badPathname = 161;        // not the fixed cache location
inline constexpr std::int32_t alreadyExists = 183;
inline constexpr std::int32_t unhandledException = 574;
inline constexpr std::int32_t cancelled = 1223;
inline constexpr std::int32_t timeout = 1460;           // a body took longer than allowed

// WinHTTP's answer to an option it does not know.
inline constexpr std::int32_t winhttpInvalidOption = 12009;

// An HTTP status that a request does not accept is reported as this base plus the status.
inline constexpr std::int32_t httpStatusBase = 100000;

// The program's own conditions.
inline constexpr std::int32_t badContentRange = 200001;
inline constexpr std::int32_t validatorChanged = 200002;
inline constexpr std::int32_t badContentLength = 200003;
inline constexpr std::int32_t tooMuchData = 200004;
inline constexpr std::int32_t contentEncoded = 200005;

}  // namespace FailureCode
