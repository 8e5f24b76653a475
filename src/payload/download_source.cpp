#include "src/payload/download_source.h"

#include <utility>

namespace quorvane {

DownloadSource composeDownloadSource(std::wstring downloadHost, std::wstring expectedDigest, std::uint64_t expectedSize,
                                     std::wstring releaseVersion) {
  DownloadSource source;
  source.downloadHost = std::move(downloadHost);
  source.expectedDigest = std::move(expectedDigest);
  source.expectedSize = expectedSize;
  source.releaseVersion = std::move(releaseVersion);
  source.downloadPath = L"/releases/Quorvane/" + source.releaseVersion + L"/" + source.expectedDigest + L".7z";
  source.downloadUrl = L"https://" + source.downloadHost + source.downloadPath;
  return source;
}

}  // namespace quorvane
