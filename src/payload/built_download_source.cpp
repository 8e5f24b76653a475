// The program's own source. A unit of its own: only what links a program's generated settings
// pulls it in, so the tests of the layers below build their sources from values of their own.
#include "src/base/no_destructor.h"
#include "src/payload/build_settings.h"
#include "src/payload/download_source.h"

namespace quorvane {

const DownloadSource& downloadSource() {
  static const NoDestructor<DownloadSource> source(composeDownloadSource(
      build_settings::downloadHost, build_settings::expectedDigest, build_settings::expectedSize,
      build_settings::releaseVersion));
  return *source;
}

}  // namespace quorvane
