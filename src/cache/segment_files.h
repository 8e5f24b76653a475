// The files of the segmented engine in the cache directory.
#pragma once

#include "src/cache/cache_layout.h"

// Deletes the four part files and the manifest.
void discardSegments(const CacheLayout& layout);
