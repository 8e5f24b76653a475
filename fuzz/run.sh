#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz) and runs each for SECONDS (default 60), as many at once
# as there are cores. Fails when any target finds a crash, a leak, a timeout or a broken property.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]      e.g. bash fuzz/run.sh 600 url_policy
#
# Seeds come from fuzz/corpus/<target>/; what the fuzzer learns goes to build/fuzz/corpus/<target>/
# (kept between runs), findings to build/fuzz/artifacts/<target>/, logs to build/fuzz/logs/.
# Each run appends one line per target to build/fuzz/history.tsv: date, target, seconds, execs.
# CMAKE_BUILD_PARALLEL_LEVEL=N limits the build and the targets running at once to N.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(quorvane_jobs)
seconds=${1:-60}
shift || true
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: bash fuzz/run.sh [SECONDS] [TARGET...]" >&2; exit 2; }

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

out=$PWD/build/fuzz  # absolute: a target may change its working directory
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" _fuzz.cpp)"); done
fi

# One target: a fresh log, the learned corpus first (new inputs land there), the seeds second.
run_target() {
  local name=$1 binary=$out/fuzz/$1_fuzz
  mkdir -p "$out/corpus/$name" "$out/artifacts/$name" "$out/logs"
  rm -rf "$out/tmp/$name" && mkdir -p "$out/tmp/$name"  # a target's scratch files, gone next run
  TMPDIR=$out/tmp/$name "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name/" "$out/corpus/$name" "$PWD/fuzz/corpus/$name" \
    >"$out/logs/$name.log" 2>&1
}

slots=$jobs
declare -A pids=()
status=0
for name in "${targets[@]}"; do
  [[ -x "$out/fuzz/${name}_fuzz" ]] || { echo "no fuzz target $name" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done

for name in "${targets[@]}"; do
  rc=0
  wait "${pids[$name]}" || rc=$?
  log=$out/logs/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$name" "$seconds" "${execs:-0}" >>"$out/history.tsv"
  if ((rc == 0)); then
    echo "fuzz $name: ok, ${execs:-?} inputs in ${seconds}s"
  else
    status=1
    echo "fuzz $name: FAILED (exit $rc); log $log, findings in $out/artifacts/$name/"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz property violated|artifact_prefix|Test unit written)' "$log" | head -10
  fi
done
exit $status
