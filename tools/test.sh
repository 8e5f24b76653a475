#!/usr/bin/env bash
# Builds every preset and runs every test: the unit tests and end-to-end scenarios on the Linux
# build, the same under the sanitizers, the Windows build under Wine, and each fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
for preset in linux linux-asan windows windows-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
status=0
ctest --test-dir build/linux -j "$jobs" --output-on-failure || status=1
ctest --test-dir build/linux-asan -j "$jobs" --output-on-failure -LE no-asan || status=1
ctest --test-dir build/windows -j "$jobs" --output-on-failure || status=1
bash fuzz/run.sh 60 || status=1
exit $status
