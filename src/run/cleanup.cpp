// The cleanup mode. It takes the download run's lock, so it never removes files under a
// running download, and it deletes only the program's own plain files by their fixed names.
#include "src/run/cleanup.h"

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/cache/cache_files.h"
#include "src/cache/cache_layout.h"
#include "src/cache/file_primitives.h"
#include "src/cache/segment_files.h"
#include "src/payload/download_source.h"

namespace quorvane {

namespace {

// After the segment files, in this order.
constexpr const wchar_t* cacheFiles[] = {CacheFile::payload7z,   CacheFile::payloadBin, CacheFile::payloadPart,
                                         CacheFile::validator,   CacheFile::status,     CacheFile::statusStaging,
                                         CacheFile::cancelFlag};

void deleteCacheFiles(const CacheLayout& layout) {
  UniqueFileHandle lock =
      openFileChecked(layout.pathOf(CacheFile::lock), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
  discardSegments(layout);
  for (const wchar_t* name : cacheFiles) deleteFileChecked(layout.pathOf(name));
}

}  // namespace

void runCleanup(const std::wstring& directory) {
  const CacheLayout layout =
      resolveCacheLayout(directory, joinPath(directory, CacheFile::status), downloadSource().expectedDigest);
  deleteCacheFiles(layout);
  deleteFileChecked(layout.pathOf(CacheFile::lock));
  if (!RemoveDirectoryW(layout.cacheDirectory.c_str())) raiseLastError(FailureCategory::Local);
}

}  // namespace quorvane
