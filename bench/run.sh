#!/usr/bin/env bash
# Benchmark of quorvane-fetch against aria2c and curl, in private network namespaces.
#
#   bash bench/run.sh [--sizes 4,64,512] [--runs 7] [--with-2g] [--cpus all|2|all,2]
#                     [--only ours,aria2c,...] [--out FILE] [--keep] [--no-build]
#   bash bench/run.sh --link lan,home,long,wifi,bad [--sizes 64,512] [--runs 3] ...
#   bash bench/run.sh --link-publish      # rebuild the link section of bench/RESULTS.md
#
# Builds the bench variants (pseudo-random payloads) in build/bench with CMAKE_BUILD_PARALLEL_LEVEL
# jobs (tools/jobs.sh; --no-build runs what was built before), then runs bench/bench.py as
# the first process of new network, PID and mount namespaces: nothing it starts can outlive it.
# On loopback the download host is localhost. With --link the variants (build/bench-link) fetch
# from origin.bench.test: nginx in a namespace of its own behind an emulated link (bench/link.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

[ "$(id -u)" = 0 ] || { echo "bench: run as root: bash bench/run.sh" >&2; exit 2; }

link="" sizes="" build_it=1 publish=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --sizes) sizes=${args[i + 1]//,/;} ;;
    --link) link=${args[i + 1]} ;;
    --no-build) build_it=0 ;;
    --link-publish) publish=1 ;;
  esac
done
if [ -n "$link" ] || ((publish)); then
  build=${QUORVANE_BENCH_BUILD:-$root/build/bench-link}
  host=origin.bench.test
  : "${sizes:=64;512}"
else
  build=${QUORVANE_BENCH_BUILD:-$root/build/bench}
  host=localhost
  : "${sizes:=4;64;512}"
fi
for a in "$@"; do
  [ "$a" = --with-2g ] && [[ ";$sizes;" != *";2048;"* ]] && sizes="$sizes;2048"
done
if ((publish)); then
  exec /usr/bin/python3 "$here/bench.py" --build-dir "$build" --publish
fi

# The emulated links' packages only for a run over them.
if [ -n "$link" ]; then
  bash "$root/tools/setup.sh" --bench >/dev/null
else
  bash "$root/tools/setup.sh" >/dev/null
fi
tools=(cmake ninja g++ nginx aria2c curl openssl taskset unshare ip python3)
[ -z "$link" ] || tools+=(vde_switch wirefilter nsenter mount)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash tools/setup.sh${link:+ --bench})" >&2; exit 2; }
done

if ((build_it)); then
  source "$root/tools/jobs.sh"
  jobs=$(quorvane_jobs)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DBUILD_TESTING=OFF -DQUORVANE_BENCH=ON "-DQUORVANE_BENCH_SIZES=$sizes" \
        "-DQUORVANE_BENCH_HOST=$host" >/dev/null
  if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
    echo "bench: the build failed (see $build/build.log); what was built is used" >&2
  fi
fi
w32ctl=$(find "$build/tools" -type f -name w32ctl -perm -u+x 2>/dev/null | head -n 1)
revision=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] || revision="$revision+changes"
tag=${link:+-link-${link//,/-}}

exec unshare --net --pid --mount --fork --kill-child --mount-proc \
  /usr/bin/python3 "$here/bench.py" --build-dir "$build" --w32ctl "$w32ctl" --revision "$revision" \
  --json "$build/bench-results$tag.json" --out "$build/results$tag.md" "$@"
