// The payload source that the unit tests pass to the layers they test. The tests link no
// program's settings: what a layer needs of the source, it is given, as the run gives it.
#pragma once

#include "src/payload/download_source.h"

inline const quorvane::DownloadSource& testSource() {
  static const quorvane::DownloadSource source = quorvane::composeDownloadSource(
      L"downloads.quorvane.test", L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1048576,
      QUORVANE_PROJECT_VERSION);
  return source;
}
