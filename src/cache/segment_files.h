// The files of the segmented engine in the cache directory.
#pragma once

#include "src/cache/cache_layout.h"

namespace quorvane {

// Deletes every part file and the manifest.
void discardSegments(const CacheLayout& layout);

}  // namespace quorvane
