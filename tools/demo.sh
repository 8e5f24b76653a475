#!/usr/bin/env bash
# The demo: installs what is missing, builds the Linux program and the reference installer
# client, and runs the client against a local HTTPS origin: a segmented download with its
# progress bar, a cancel half-way, a resumed second run, the verified payload.7z, the URL check
# and the cleanup. Nothing leaves this machine; nothing is left running.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/jobs.sh
jobs=$(quorvane_jobs)
bash tools/setup.sh >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target quorvane-fetch quorvane-installer-client >/dev/null
# The program creates the cache directories owned by Administrators, which the POSIX platform maps to
# uid 0: run as root, or in a user namespace that maps the caller to root.
if [ "$(id -u)" -eq 0 ]; then
  exec /usr/bin/python3 tools/demo.py --build-dir build/linux
fi
exec unshare --user --map-root-user /usr/bin/python3 tools/demo.py --build-dir build/linux
