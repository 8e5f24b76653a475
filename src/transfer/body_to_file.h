// The one receive loop of both engines: a response body appended to a file.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "src/base/function_ref.h"
#include "src/transport/response_body.h"

// Appends the body to the file at the file's position, one block at a time, and returns the
// bytes written. One block, in this order:
//   1. `beforeRead`: the engine's cancel poll (and a segment worker's stop request);
//   2. ResponseBody::read: up to 64 KiB, or 0 at the body's end, which ends the loop; it raises
//      on a WinHTTP failure and once the body has passed its time limit;
//   3. a block that would take the body past `room` bytes raises Failure (Integrity, 200004,
//      not retryable) before any of it is written;
//   4. writeAllChecked writes the whole block at the file's position;
//   5. `afterWrite` is told the bytes written so far (the engine's progress).
std::uint64_t appendBodyToFile(ResponseBody& body, HANDLE file, std::uint64_t room, FunctionRef<void()> beforeRead,
                               FunctionRef<void(std::uint64_t written)> afterWrite);
