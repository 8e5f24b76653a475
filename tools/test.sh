#!/usr/bin/env bash
# Builds every preset and runs every test: the unit tests and end-to-end scenarios on the Linux
# build, the same under the sanitizers (the threaded scenarios under ThreadSanitizer), the Windows
# build under Wine, and each fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
# linux-release (g++ at -O3), linux-clang and windows-gcc (the Windows code compiled by gcc, no
# program) are built for their warnings alone.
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
ctest --test-dir build/windows -j "$jobs" --output-on-failure || status=1
bash fuzz/run.sh 60 || status=1
exit $status
