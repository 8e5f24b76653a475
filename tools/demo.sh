#!/usr/bin/env bash
# Demo: builds the Linux program and shows the URL check, which answers through the exit code
# alone whether a URL is the one download URL built into the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target quorvane-fetch
program=build/linux/quorvane-fetch
read -r host digest < <(/usr/bin/python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); print(v["host"], v["digest"])' build/linux/variants/quorvane-fetch.json)
path=/releases/Quorvane/8.1.0/$digest.7z
url=https://$host$path
drive_c=$(mktemp -d)  # the program's drive C: on Linux; the check must leave it empty
trap 'rm -rf "$drive_c"' EXIT

check() {
  local rc=0
  W32_DRIVE_C=$drive_c "$program" "$@" || rc=$?
  printf '  exit %d  <- %s\n' "$rc" "$*"
}

echo
echo "Built-in download URL: $url"
echo "URL check (0 = permitted, 6 = not permitted; the program prints nothing itself):"
check --validate-url-only "$url"
check --validate-url-only "$url?mirror=1"
check --validate-url-only "https://${host^^}$path"
check --validate-url-only "https://$host:443$path"
check --validate-url-only "http://$host$path"
echo "A misused command line ends with exit 5, silently:"
check --validate-url-only
check --cache-dir 'C:\ProgramData\Quorvane'
echo "Files created by all of this: $(find "$drive_c" -mindepth 1 | wc -l)"
