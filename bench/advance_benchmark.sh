#!/usr/bin/env bash
# Advance Recovery benchmark: writes an HFS+ volume of 1 GiB full of folders
# and files with hfsgen (keeping its manifest), writes a fresh empty volume
# over it (a formatted volume: the old catalog's leaves beyond the new
# catalog survive), and runs `mzbench advance` over it with the manifest,
# once with the image in the page cache and once without. mzbench reads the
# same sectors sequentially in the same run, for comparison.
#
#   bench/advance_benchmark.sh [--size-mib N] [--files N] [--folders N] [--keep] [WORKDIR]
#
# Needs a built tree (scripts/build.sh). The image goes into WORKDIR (a new
# temporary folder by default), removed at the end unless --keep is given.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mzbench=${MZBENCH:-$top/build/bench/mzbench}
hfsgen=${HFSGEN:-$top/build/tests/tools/hfsgen}
size_mib=1024
files=20000
folders=400
keep=0
work=
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mib) size_mib=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --folders) folders=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -*) echo "usage: $0 [--size-mib N] [--files N] [--folders N] [--keep] [WORKDIR]" >&2; exit 2 ;;
        *) work=$1; shift ;;
    esac
done
for tool in "$mzbench" "$hfsgen"; do
    [ -x "$tool" ] || { echo "no $tool: build first (scripts/build.sh)" >&2; exit 1; }
done
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/mzadvbench.XXXXXX")
else
    mkdir -p "$work"
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

image=$work/advance_benchmark.img
manifest=$work/manifest.tsv
rm -f "$image"
echo "== writing $image: ${size_mib} MiB, $files files in $folders folders"
"$hfsgen" "$image" --size "${size_mib}M" --files "$files" --folders "$folders" --max-file-size 1M \
    --node-size 8192 --manifest "$manifest"
echo "== formatting it over with an empty volume"
"$hfsgen" "$image" --format-over --node-size 8192
sync "$image"

echo "== mzbench advance, cached"
"$mzbench" advance "$image" --manifest "$manifest" > "$work/cached.out" 2> "$work/cached.log"
grep '^figure:' "$work/cached.out"
echo "== mzbench advance, uncached"
"$mzbench" advance "$image" --manifest "$manifest" --uncached > "$work/uncached.out" 2> "$work/uncached.log"
grep '^figure:' "$work/uncached.out"

figure() { awk -v n="$2" '$1 == "figure:" && $2 == n { print $3 }' "$1"; }
echo "== summary"
for run in cached uncached; do
    out=$work/$run.out
    printf '%-9s node scan %8s MB/s, whole job %8s MB/s, sequential read %8s MB/s; found %s%% of the files by name and size\n' \
        "$run" "$(figure "$out" node-scan-rate)" "$(figure "$out" advance-rate)" \
        "$(figure "$out" sequential-read-rate)" "$(figure "$out" found-share)"
done
