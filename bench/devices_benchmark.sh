#!/usr/bin/env bash
# Drive refresh benchmark: attaches copies of a player (Apple map, firmware
# and an HFS+ volume, as build/tests/tools/partmapgen writes them) read-only
# as loop devices, the way the README tells a user to, and for each number of
# attached copies runs `mzbench devices` several times: the medians of the
# command's whole run, of its device enumeration, and (with --refresh) of a
# whole refresh of the drive list (devices, then their volumes), which the
# main window runs in one turn of its event loop (the longest refresh of the
# rounds is given too). Every device it attaches is
# detached again, also when it fails or is stopped.
#
#   sudo bench/devices_benchmark.sh [--rounds N] [COUNT...]   (default: 1 9 30)
#
# Needs root (losetup) and a built tree (scripts/build.sh). Loop devices that
# were attached before are counted as the system has them.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mzbench=${MZBENCH:-$top/build/bench/mzbench}
partmapgen=${PARTMAPGEN:-$top/build/tests/tools/partmapgen}
rounds=5
counts=()
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        -*) echo "usage: $0 [--rounds N] [COUNT...]" >&2; exit 2 ;;
        *) counts+=("$1"); shift ;;
    esac
done
[ ${#counts[@]} -gt 0 ] || counts=(1 9 30)
[ -x "$mzbench" ] && [ -x "$partmapgen" ] || { echo "build first (scripts/build.sh)" >&2; exit 1; }
losetup=$(command -v losetup || echo /usr/sbin/losetup)
[ "$(id -u)" = 0 ] && [ -x "$losetup" ] || { echo "needs root and losetup" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mzdevicesbench.XXXXXX")
attached=()
cleanup() {
    for device in "${attached[@]}"; do
        "$losetup" -d "$device" 2> /dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

max=0
for n in "${counts[@]}"; do [ "$n" -gt "$max" ] && max=$n; done
"$partmapgen" ipod "$work/player.img" > /dev/null
for ((i = 1; i <= max; i++)); do
    cp --sparse=always "$work/player.img" "$work/player-$i.img"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for n in $(printf '%s\n' "${counts[@]}" | sort -n); do
    while [ ${#attached[@]} -lt "$n" ]; do
        image=$work/player-$((${#attached[@]} + 1)).img
        attached+=("$("$losetup" -r -f --show "$image")")
    done
    : > "$work/results.tsv"
    for ((r = 1; r <= rounds; r++)); do
        start=$(date +%s%N)
        "$mzbench" devices > /dev/null 2>&1
        run=$(( ($(date +%s%N) - start) / 1000 ))
        out=$("$mzbench" devices --refresh 2> /dev/null)
        fig() { awk -v n="$1" '$1 == "figure:" && $2 == n { print $3 }' <<< "$out"; }
        printf '%s\t%s\t%s\t%s\n' "$(awk -v us="$run" 'BEGIN { print us / 1000 }')" "$(fig enumeration)" \
            "$(fig refresh)" "$(fig refresh_volumes)" >> "$work/results.tsv"
    done
    m() { cut -f"$1" "$work/results.tsv" | median; }
    longest=$(cut -f3 "$work/results.tsv" | sort -n | tail -1)
    printf '%3d attached: mzbench devices %7.2f ms   enumeration %7.2f ms   refresh %7.2f ms (longest %.2f)   (%s volume records; median of %d)\n' \
        "$n" "$(m 1)" "$(m 2)" "$(m 3)" "$longest" "$(m 4)" "$rounds"
done
