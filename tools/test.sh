#!/usr/bin/env bash
# Builds every preset and runs every test: the unit tests and end-to-end scenarios on the Linux
# build, the same under AddressSanitizer, the threaded scenarios under ThreadSanitizer, the unit
# tests and the quick scenarios with g++ at -O3 and with clang++, the Windows build under Wine,
# and each fuzz target for a minute. CMAKE_BUILD_PARALLEL_LEVEL=N limits every step to N jobs.
set -euo pipefail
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
ctest --test-dir build/linux -j "$jobs" --output-on-failure || status=1
ctest --test-dir build/linux-asan -j "$jobs" --output-on-failure -LE no-asan || status=1
# A report makes the program exit with 66, which every scenario sees as a wrong exit code.
TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
  ctest --test-dir build/linux-tsan -j "$jobs" --output-on-failure -L segmented || status=1
# Another optimisation level and another compiler: the unit tests and the main roads.
for preset in linux-release linux-clang; do
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure -L "^(unit|quick)$" || status=1
done
ctest --test-dir build/windows -j "$jobs" --output-on-failure || status=1
bash fuzz/run.sh 60 || status=1
exit $status
