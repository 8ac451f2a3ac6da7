#!/usr/bin/env bash
# Preview benchmark: writes an HFS+ volume with hfsgen holding generated
# folders and files, a photo of a few MB made by ImageMagick, a text of about
# 1 MB, a song (WAV, sox) and a movie (MP4, ffmpeg) of a few MB and a file of
# several GiB (pattern bytes), and runs guibench over it: the preview of the
# photo, of the text and of the large file in the hex view (opened, then
# paged to its end), each from the selection to the drawn window, with the
# bytes the sector reader was asked for, and the media preview of the movie
# and the song until the player has loaded their copies. The volume is read
# once before, so the figures are those of a warm page cache.
#
#   bench/preview_benchmark.sh [--big-gib N] [--keep] [WORKDIR]
#
# Needs a built tree, ImageMagick, sox and ffmpeg. The volume goes into
# WORKDIR (a new temporary folder by default), removed at the end unless
# --keep is given.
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
sox -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 30 sine 440
ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=660 -t 6 \
    -vf noise=alls=20:allf=t -c:v libx264 -preset ultrafast -b:v 6M -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart "$work/movie.mp4"
"$hfsgen" "$work/preview.img" --size $((big_gib + 1))G --files 2000 --folders 50 \
    --add /Photos/photo.jpg="$work/photo.jpg" --add /Notes/notes.txt="$work/notes.txt" \
    --add /Music/song.wav="$work/song.wav" --add /Movies/movie.mp4="$work/movie.mp4" \
    --add-pattern /Disk/disk.img=${big_gib}G
ls -l "$work/photo.jpg" "$work/notes.txt" "$work/song.wav" "$work/movie.mp4"
cat "$work/preview.img" > /dev/null
"$guibench" "$work/preview.img"
