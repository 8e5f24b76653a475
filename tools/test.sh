#!/usr/bin/env bash
# Builds every preset and runs every test: the unit tests and end-to-end scenarios on the Linux
# build, the same under AddressSanitizer, the threaded scenarios under ThreadSanitizer, the unit
# tests and the quick scenarios with g++ at -O3 and with clang++, the Windows build under Wine,
# and each fuzz target for a minute. CMAKE_BUILD_PARALLEL_LEVEL=N limits every step to N jobs.
#
#   bash tools/test.sh [--ci]   --ci: the tests run as under CI (CI=true: a table that cannot
#                               run fails instead of skipping, tests/e2e/support/required.py)
set -euo pipefail
case "${1-}" in
  "") test_prefix="" ;;
  --ci) test_prefix="ci-" ;;
  *) echo "usage: bash tools/test.sh [--ci]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(quorvane_jobs)
bash tools/setup.sh
# windows-gcc (the Windows code compiled by gcc, no program) is built for its warnings alone.
for preset in linux linux-asan linux-tsan linux-release linux-clang windows windows-gcc windows-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
# The test presets of CMakePresets.json hold each build's selection and environment, so that
# `ctest --preset linux-tsan` by hand runs what this script runs; --ci takes their ci- forms.
for preset in linux linux-asan linux-tsan linux-release linux-clang windows; do
  ctest --preset "$test_prefix$preset" -j "$jobs" || status=1
done
bash fuzz/run.sh 60 || status=1
exit $status
