// The payload over four parallel ranged connections, joined into "payload.part".
#pragma once

namespace SegmentedTransfer {

// True: "payload.part" holds the joined payload. False: segmented transfer is not available
// and its files have been discarded. Raises Failure otherwise.
bool run();

}  // namespace SegmentedTransfer
