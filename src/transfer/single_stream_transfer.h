// The payload over one connection into "payload.part", resumed under its validator.
#pragma once

namespace SingleStreamTransfer {

// On return "payload.part" holds exactly the expected size, flushed. Raises Failure otherwise.
void run();

}  // namespace SingleStreamTransfer
