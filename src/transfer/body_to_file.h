// The one receive loop of both engines: a response body appended to a file.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "src/base/block_step.h"
#include "src/transport/response_body.h"

namespace quorvane {

// Appends the body to the file at the file's position, one block at a time, and returns the
// bytes written. `step(0)` comes first: the engine's progress and its cancel poll (and a segment
// worker's stop request). Then one block, in this order:
//   1. ResponseBody::read: up to 64 KiB, or 0 at the body's end, which ends the loop; it raises
//      on a WinHTTP failure and once the body has passed its time limit;
//   2. a block that would take the body past `room` bytes raises Failure (Integrity, 200004,
//      not retryable) before any of it is written;
//   3. writeAllChecked writes the whole block at the file's position;
//   4. `step` is told the block's bytes.
std::uint64_t appendBodyToFile(ResponseBody& body, HANDLE file, std::uint64_t room, BlockStep step);

}  // namespace quorvane
