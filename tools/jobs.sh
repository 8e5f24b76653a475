# Sourced by the build and test scripts: how many jobs at once. CMAKE_BUILD_PARALLEL_LEVEL, when
# set, limits the builds, ctest and the fuzz targets alike; otherwise every core is used.
quorvane_jobs() {
  local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "CMAKE_BUILD_PARALLEL_LEVEL must be a positive number, not '$jobs'" >&2
    return 2
  fi
  echo "$jobs"
}
