// A property that a fuzz target checks: when it does not hold, the input is a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Aborts, which libFuzzer reports as a crash and keeps the input as an artifact.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzz
