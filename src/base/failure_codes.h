// The program's own failure codes, in one place. Every other code is a Windows or WinHTTP error
// and goes by its ERROR_* name.
#pragma once

#include <cstdint>

namespace FailureCode {

// An HTTP status that a request does not accept is reported as this base plus the status.
inline constexpr std::int32_t httpStatusBase = 100000;

// Conditions of a response or a payload that no system call reports.
inline constexpr std::int32_t badContentRange = 200001;
inline constexpr std::int32_t validatorChanged = 200002;
inline constexpr std::int32_t badContentLength = 200003;
inline constexpr std::int32_t tooMuchData = 200004;
inline constexpr std::int32_t contentEncoded = 200005;

}  // namespace FailureCode
