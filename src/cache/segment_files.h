// The files of the segmented engine in the cache directory.
#pragma once

// Deletes the four part files and the manifest.
void discardSegments();
