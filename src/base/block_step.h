// The call that a block loop makes for its caller: once before the first block, with 0, and once
// after every block, with that block's bytes. The caller's cancel poll, and its progress where it
// shows any, live in this one call, so the loops that receive, join and hash a file say nothing
// of either.
#pragma once

#include <cstdint>

#include "src/base/function_ref.h"

namespace quorvane {

using BlockStep = FunctionRef<void(std::uint64_t blockBytes)>;

}  // namespace quorvane
