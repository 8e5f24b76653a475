#include "src/payload/download_source.h"

#include "src/base/no_destructor.h"
#include "src/payload/build_settings.h"

namespace {

DownloadSource composeDownloadSource() {
  DownloadSource source;
  source.downloadHost = build_settings::downloadHost;
  source.expectedDigest = build_settings::expectedDigest;
  source.expectedSize = build_settings::expectedSize;
  source.downloadPath = L"/releases/Quorvane/8.1.0/" + source.expectedDigest + L".7z";
  source.downloadUrl = L"https://" + source.downloadHost + source.downloadPath;
  return source;
}

}  // namespace

const DownloadSource& downloadSource() {
  static const NoDestructor<DownloadSource> source(composeDownloadSource());
  return *source;
}
