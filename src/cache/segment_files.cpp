// The files of the segmented engine: its part files and the manifest that ties them to one entity.
#include "src/cache/segment_files.h"

#include "src/cache/cache_files.h"
#include "src/cache/file_primitives.h"

namespace quorvane {

void discardSegments(const CacheLayout& layout) {
  for (const wchar_t* part : CacheFile::segmentParts) deleteFileChecked(layout.pathOf(part));
  deleteFileChecked(layout.pathOf(CacheFile::segmentManifest));
}

}  // namespace quorvane
