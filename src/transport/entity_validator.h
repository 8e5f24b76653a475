// The entity validator: the strong ETag, or else the Last-Modified value, exactly as sent.
#pragma once

#include <string>

#include "platform/win32.h"

namespace quorvane {

// Printable ASCII bytes; empty means no validator.
using EntityValidator = std::string;

EntityValidator extractValidator(HINTERNET request);

// Empty when the bytes hold a CR or LF or are longer than 1024 bytes; otherwise unchanged.
EntityValidator sanitizeValidator(const std::string& bytes);

}  // namespace quorvane
