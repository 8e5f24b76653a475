#include "src/cache/cache_place.h"

#include "platform/win32.h"
#include "src/base/caller_contract.h"
#include "src/base/unique_owner.h"
#include "src/cache/file_primitives.h"

namespace quorvane {

std::optional<CachePlacePaths> cachePlaceFor(const std::wstring& digest) {
  UniqueCoTaskMemory programData;  // freed even when the call fails
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, programData.put()))) return std::nullopt;
  CachePlacePaths place;
  place.programData = programData.get();
  place.companyFolder = joinPath(place.programData, CachePlace::companyDirectory);
  place.storeFolder = joinPath(place.companyFolder, CachePlace::storeDirectory);
  place.cacheDirectory = joinPath(place.storeFolder, digest);
  return place;
}

}  // namespace quorvane
