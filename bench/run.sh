#!/usr/bin/env bash
# Benchmark of quorvane-fetch against aria2c and curl on loopback, in a private network namespace.
#
#   sudo bash bench/run.sh [--sizes 4,64,512] [--runs 7] [--with-2g] [--cpus all|2|all,2]
#                          [--only ours,aria2c,...] [--out FILE] [--keep]
#
# Builds the bench variants (download host localhost, pseudo-random payloads) in build/bench,
# then runs bench/bench.py as the first process of new network, PID and mount namespaces: only
# loopback exists there, and nothing it starts can outlive it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${QUORVANE_BENCH_BUILD:-$root/build/bench}

[ "$(id -u)" = 0 ] || { echo "bench: run as root: sudo bash bench/run.sh" >&2; exit 2; }
for tool in cmake ninja g++ nginx aria2c curl openssl taskset unshare ip python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh)" >&2; exit 2; }
done

sizes="4;64;512"
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --sizes) sizes=${args[i + 1]//,/;} ;;
  esac
done
for a in "$@"; do
  [ "$a" = --with-2g ] && [[ ";$sizes;" != *";2048;"* ]] && sizes="$sizes;2048"
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
      -DBUILD_TESTING=OFF -DQUORVANE_BENCH=ON "-DQUORVANE_BENCH_SIZES=$sizes" >/dev/null
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  echo "bench: the build failed (see $build/build.log); what was built is used" >&2
fi
w32ctl=$(find "$build/tools" -type f -name w32ctl -perm -u+x 2>/dev/null | head -n 1)
revision=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] || revision="$revision+changes"

exec unshare --net --pid --mount --fork --kill-child --mount-proc \
  /usr/bin/python3 "$here/bench.py" --build-dir "$build" --w32ctl "$w32ctl" --revision "$revision" \
  --json "$build/bench-results.json" --out "$build/results.md" "$@"
