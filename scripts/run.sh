#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
MZ_WITH_FIXTURES=0 "$top/scripts/setup.sh"
"$top/scripts/build.sh"
# A small sample iPod image to try every mode on without a device (Resume Recovery tab),
# written again when its writer has changed.
sample="$top/build/sample/iPod-sample.dmg"
writer="$top/build/tests/tools/sampleimage"
if [ ! -f "$sample" ] || [ "$writer" -nt "$sample" ]; then
    "$writer" "$sample"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: set DISPLAY (or WAYLAND_DISPLAY) to a running X or Wayland session to start the program." >&2
    exit 1
fi
exec "$top/build/bin/morvane-ipod-recovery" "$@"
