#include "src/payload/download_source.h"

#include "src/base/no_destructor.h"
#include "src/payload/build_settings.h"

namespace {

DownloadSource composeDownloadSource() {
  DownloadSource source;
  source.downloadHost = build_settings::downloadHost;
  source.expectedDigest = build_settings::expectedDigest;
  source.expectedSize = build_settings::expectedSize;
  source.releaseVersion = build_settings::releaseVersion;
  source.downloadPath = L"/releases/Quorvane/" + source.releaseVersion + L"/" + source.expectedDigest + L".7z";
  source.downloadUrl = L"https://" + source.downloadHost + source.downloadPath;
  return source;
}

}  // namespace

const DownloadSource& downloadSource() {
  static const NoDestructor<DownloadSource> source(composeDownloadSource());
  return *source;
}
