// The HTTP statuses that the transfer engines tell apart.
#pragma once

#include "platform/win32.h"

namespace HttpStatus {

inline constexpr DWORD ok = 200;
inline constexpr DWORD partialContent = 206;
inline constexpr DWORD rangeNotSatisfiable = 416;

}  // namespace HttpStatus
