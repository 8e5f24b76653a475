// The one receive loop of both engines: a response body appended to a file.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32.h"
#include "src/transport/response_body.h"

// Appends the body to the file at the file's position, one read at a time. `beforeRead` runs
// before every read (the engine's cancel poll); a block that would take the body past `room`
// bytes raises Failure (Integrity, 200004, not retryable) before any of it is written; after
// each write `afterWrite` is told the bytes written so far. Returns the bytes written.
std::uint64_t appendBodyToFile(ResponseBody& body, HANDLE file, std::uint64_t room,
                               const std::function<void()>& beforeRead,
                               const std::function<void(std::uint64_t written)>& afterWrite);
