#!/usr/bin/env bash
# Preview benchmark: writes an HFS+ volume with hfsgen holding generated
# folders and files, a photo of a few MB made by ImageMagick, a text of about
# 1 MB and a file of several GiB (pattern bytes), and runs guibench over it:
# the preview of the photo, of the text and of the large file in the hex
# view (opened, then paged to its end), each from the selection to the
# drawn window, with the bytes the sector reader was asked for. The volume
# is read once before, so the figures are those of a warm page cache.
#
#   bench/preview_benchmark.sh [--big-gib N] [--keep] [WORKDIR]
#
# Needs a built tree and ImageMagick. The volume goes into WORKDIR (a new
# temporary folder by default), removed at the end unless --keep is given.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
guibench=${GUIBENCH:-$top/build/bench/guibench}
hfsgen=${HFSGEN:-$top/build/tests/tools/hfsgen}
big_gib=4
keep=0
work=
while [ $# -gt 0 ]; do
    case "$1" in
        --big-gib) big_gib=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -*) echo "usage: $0 [--big-gib N] [--keep] [WORKDIR]" >&2; exit 2 ;;
        *) work=$1; shift ;;
    esac
done
if [ -z "$work" ]; then
    work=$(mktemp -d)
    [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

convert -size 4000x3000 xc: +noise Random -blur 0x1.2 -quality 92 "$work/photo.jpg"
seq 1 45000 | sed "s/\$/ a line of the notes/" > "$work/notes.txt"
"$hfsgen" "$work/preview.img" --size $((big_gib + 1))G --files 2000 --folders 50 \
    --add /Photos/photo.jpg="$work/photo.jpg" --add /Notes/notes.txt="$work/notes.txt" \
    --add-pattern /Disk/disk.img=${big_gib}G
ls -l "$work/photo.jpg" "$work/notes.txt"
cat "$work/preview.img" > /dev/null
"$guibench" "$work/preview.img"
