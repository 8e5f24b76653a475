// The standard descriptors at process start. A Windows program started without standard handles
// writes into nothing; here a closed 0, 1 or 2 would be handed to the next file the program
// opens, and its progress lines would land in that file.
#pragma once

namespace w32 {

// Opens /dev/null on each of 0, 1 and 2 that is closed, the wrong way round (0 for writing, 1
// and 2 for reading), so that using it fails as a missing handle does. Must run before anything
// else opens a file; ends the process when /dev/null cannot be opened.
void ensureStandardDescriptors();

}  // namespace w32
