#!/usr/bin/env bash
# Deleted File Recovery benchmark: builds a disk image of at least 1 GiB out of
# real pictures and audio and video files made by Debian tools (ImageMagick,
# exiftool, sox, lame, vorbis-tools, midicsv, ffmpeg), laid back to back at
# known sectors; runs `mzbench raw` over it; reads the same image with cat in
# the same run; and, when it is installed, runs PhotoRec over it too. For each
# sample it prints how many were found at their start sector and at their
# exact size, by the scan and by PhotoRec.
#
#   bench/raw_benchmark.sh [--size-mib N] [--big] [--keep] [WORKDIR]
#
# --big adds, once, after the rounds, two streams of 1 GiB each: an MP3 of
# constant frames with an ID3v1 tag (a lame stream repeated) and a QuickTime
# movie of raw video whose media data comes before its movie box (ffmpeg).
# Each must be found once, at its exact size.
#
# Needs a built tree (scripts/build.sh). The image and PhotoRec's output go
# into WORKDIR (a new temporary folder by default), removed at the end unless
# --keep is given.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mzbench=${MZBENCH:-$top/build/bench/mzbench}
size_mib=1024
big=0
keep=0
work=
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mib) size_mib=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --big) big=1; shift ;;
        -*) echo "usage: $0 [--size-mib N] [--big] [--keep] [WORKDIR]" >&2; exit 2 ;;
        *) work=$1; shift ;;
    esac
done
[ -x "$mzbench" ] || { echo "no $mzbench: build first (scripts/build.sh)" >&2; exit 1; }
for tool in /usr/bin/convert exiftool sox lame oggenc csvmidi ffmpeg; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/mzrawbench.XXXXXX")
else
    mkdir -p "$work"
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

samples=$work/samples
mkdir -p "$samples"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

echo "== making sample files in $samples"
(
    cd "$samples"
    convert=/usr/bin/convert
    i=0
    for geometry in 640x480 800x600 1024x768 1600x1200 2048x1536 2592x1944; do
        i=$((i + 1))
        $convert -seed $i -size "$geometry" plasma:fractal -quality 88 "picture$i.jpg"
    done
    $convert -seed 7 -size 1024x768 plasma:fractal -quality 80 -interlace Plane progressive.jpg
    # JPEGs that open with no JFIF or Exif segment (CMYK: an Adobe segment),
    # hold a comment, or an Exif segment of 32 KiB or more in a file smaller
    # than 64 KiB.
    $convert -seed 13 -size 1024x768 plasma:fractal -colorspace CMYK -quality 85 cmyk.jpg
    $convert -comment "A comment of the benchmark" -seed 14 -size 800x600 plasma:fractal -quality 85 comment.jpg
    $convert -seed 15 -size 240x180 plasma:fractal -quality 75 bigapp1.jpg
    exiftool -q -overwrite_original -JFIF:all= -ExifByteOrder=MM \
        "-UserComment=$(head -c 40000 /dev/zero | tr '\0' u)" bigapp1.jpg
    $convert -seed 8 -size 800x600 plasma:fractal picture.png
    $convert -seed 9 -size 400x300 plasma:fractal picture.gif
    $convert -seed 10 -size 640x480 plasma:fractal picture.bmp
    $convert -seed 11 -size 640x480 plasma:fractal -compress none -define tiff:endian=lsb intel.tif
    $convert -seed 12 -size 640x480 plasma:fractal -compress none -define tiff:endian=msb motorola.tif
    # Two with NewSubfileType 0 added by exiftool, which also moves the first
    # IFD before the strips, and three as ImageMagick leaves them, without
    # the tag: LZW, tiled, several pages.
    exiftool -q -n -overwrite_original -IFD0:SubfileType=0 intel.tif motorola.tif
    $convert -seed 16 -size 640x480 plasma:fractal -compress LZW -endian LSB bare.tif
    $convert -seed 17 -size 640x480 plasma:fractal -define tiff:tile-geometry=64x64 -endian MSB tiled.tif
    $convert -seed 18 -size 320x240 plasma:fractal -size 320x240 gradient:red-blue -size 160x120 xc:green \
        -endian LSB multipage.tif
    # Pictures larger than the finders' windows: a 47 MiB JPEG (5000 x 4000
    # noise, quality 98), a 15.6 MB PNG and a 16 MB GIF of noise.
    head -c 60000000 /dev/urandom > noise.rgb
    $convert -size 5000x4000 -depth 8 rgb:noise.rgb -quality 98 bignoise.jpg
    head -c 15600000 noise.rgb > noise2600.rgb
    $convert -size 2600x2000 -depth 8 rgb:noise2600.rgb bignoise.png
    head -c 12000000 noise.rgb > noise4000.gray
    $convert -size 4000x3000 -depth 8 gray:noise4000.gray bignoise.gif
    rm -f noise.rgb noise2600.rgb noise4000.gray

    sox -n -r 44100 -c 2 -b 16 tone.wav synth 10 sine 440 sine 660
    sox -n -r 44100 -c 2 -b 16 sound.aiff synth 5 pinknoise
    sox -n -r 8000 -c 1 -b 16 sound.au synth 5 sine 300
    # 8-bit mono with an odd number of samples: an odd FORM length.
    sox -n -r 8000 -c 1 -b 8 odd.aiff synth 3.000125 sine 500
    # Songs longer than 512 KiB once encoded: shorter MP3 streams are not reported.
    sox -n -r 44100 -c 2 -b 16 song.wav synth 50 sine 440 sine 554
    lame --quiet -b 128 song.wav plain.mp3
    lame --quiet -V 2 --id3v2-only --tt "Benchmark Song" --ta "Tester" song.wav tagged.mp3
    oggenc -Q -t "Benchmark Ogg" -o song.ogg song.wav
    rm -f song.wav
    printf '0, 0, Header, 1, 2, 96\n1, 0, Start_track\n1, 0, Title_t, "Bench"\n1, 0, End_track\n2, 0, Start_track\n2, 0, Note_on_c, 0, 60, 90\n2, 96, Note_off_c, 0, 60, 0\n2, 96, End_track\n0, 0, End_of_file\n' > midi.csv
    csvmidi midi.csv tune.mid
    rm -f midi.csv

    video="ffmpeg -loglevel error -y -f lavfi -i testsrc=d=8:s=320x240:r=15"
    $video -c:v mjpeg -q:v 5 movie.avi
    $video -c:v mjpeg -q:v 5 movie.mov
    $video -c:v mpeg4 -q:v 5 movie.mp4
    $video -c:v mpeg4 -q:v 5 -movflags frag_keyframe+empty_moov fragmented.mp4
    $video -c:v wmv2 -b:v 800k movie.wmv
    ffmpeg -loglevel error -y -f lavfi -i sine=d=20:f=440 -c:a aac -b:a 128k -f ipod song.m4a
)

# One round: every sample once, each starting on a sector boundary.
round=$work/round.bin
manifest_round=$work/round.tsv
: > "$round"
: > "$manifest_round"
for f in "$samples"/*; do
    offset=$(stat -c %s "$round")
    printf '%s\t%s\t%s\n' $((offset / 512)) "$(basename "$f")" "$(stat -c %s "$f")" >> "$manifest_round"
    cat "$f" >> "$round"
    size=$(stat -c %s "$round")
    truncate -s $(((size + 511) / 512 * 512)) "$round"
done
round_bytes=$(stat -c %s "$round")

image=$work/raw_benchmark.img
manifest=$work/manifest.tsv
target=$((size_mib * 1024 * 1024))
rounds=$(((target + round_bytes - 1) / round_bytes))
echo "== writing $image: $rounds rounds of $(wc -l < "$manifest_round") files ($round_bytes bytes each)"
: > "$image"
: > "$manifest"
for ((r = 0; r < rounds; r++)); do
    cat "$round" >> "$image"
    awk -v base=$((r * round_bytes / 512)) -F '\t' '{ printf "%d\t%s\t%s\n", $1 + base, $2, $3 }' \
        "$manifest_round" >> "$manifest"
done
if [ "$big" = 1 ]; then
    echo "== adding the 1 GiB streams"
    bigdir=$work/big
    mkdir -p "$bigdir"
    (
        cd "$bigdir"
        sox -n -r 44100 -c 2 -b 16 minute.wav synth 60 sine 440 sine 554
        lame --quiet --cbr -b 128 -t minute.wav minute.mp3
        rm -f minute.wav
        one=$(stat -c %s minute.mp3)
        : > long.mp3
        for ((k = 0; k < (1073741824 + one - 1) / one; k++)); do cat minute.mp3; done > long.mp3
        rm -f minute.mp3
        { printf 'TAGLong stream'; head -c $((128 - 14)) /dev/zero; } >> long.mp3
        ffmpeg -loglevel error -y -f lavfi -i testsrc=s=1280x720:r=25 -t 24 -c:v rawvideo -pix_fmt uyvy422 \
            -f mov long.mov
    )
    for f in "$bigdir"/long.mp3 "$bigdir"/long.mov; do
        offset=$(stat -c %s "$image")
        printf '%s\t%s\t%s\n' $((offset / 512)) "$(basename "$f")" "$(stat -c %s "$f")" >> "$manifest"
        cat "$f" >> "$image"
        size=$(stat -c %s "$image")
        truncate -s $(((size + 511) / 512 * 512)) "$image"
        rm -f "$f"
    done
fi
image_bytes=$(stat -c %s "$image")
echo "image: $image_bytes bytes, $(wc -l < "$manifest") files at known sectors"

# Each read is timed twice: with the image's pages dropped from the page
# cache (only this file's: dd's nocache flag), so the device serves it, and
# with the image cached, where the scan's own work shows. A virtual disk may
# have a cache of its own below this system's: the first read after writing
# the image fills it, so both timed uncached reads find the same conditions.
evict() { sync "$image"; dd if="$image" iflag=nocache count=0 status=none 2>/dev/null || true; }
timed() { local t0 t1; t0=$(now); "$@"; t1=$(now); elapsed "$t0" "$t1"; }
read_image() { cat "$image" > /dev/null; }
scan_image() { "$mzbench" raw "$image" > "$work/mzbench.out"; }

echo "== cat and mzbench raw, uncached"
evict; read_image
evict; cat_cold=$(timed read_image)
evict; scan_cold=$(timed scan_image)
echo "== cat and mzbench raw, cached"
read_image
cat_seconds=$(timed read_image)
scan_seconds=$(timed scan_image)
grep '^figure:' "$work/mzbench.out"

# Known files found at their own sector, by sample.
found_known=$(awk -F '\t' 'NR == FNR { if ($1 == "file") found[$7] = 1; next }
                           { total++; if ($1 in found) hit++ }
                           END { printf "%d of %d", hit, total }' "$work/mzbench.out" "$manifest")
echo "known files found at their start sector: $found_known"
# Finds that start at no sample's start sector (pictures inside movies and
# RAW files, chance signatures), by folder, and finds that the image's end
# cut (none when every sample lies whole in the image).
awk -F '\t' 'NR == FNR { placed[$1] = 1; next }
              $1 == "file" && !($7 in placed) { n++; split($2, p, "/"); folder[p[1]]++ }
              END { printf "finds not at a sample'"'"'s start sector: %d\n", n
                    for (f in folder) printf "  %-28s %d\n", f, folder[f] }' "$manifest" "$work/mzbench.out"
echo "finds cut by the image's end: $(grep -c '^cut' "$work/mzbench.out" || true)"

# PhotoRec names each file it recovers after its start sector (f<sector>,
# in 512-byte sectors from the image's start): one line per file, sector,
# size and name, for the counts beside ours.
photorec_found=$work/photorec.tsv
: > "$photorec_found"
photorec_line="not installed"
if command -v photorec >/dev/null; then
    echo "== photorec"
    rm -rf "$work/photorec"
    mkdir -p "$work/photorec"
    t0=$(now)
    (cd "$work/photorec" && photorec /log /d "$work/photorec/recup" /cmd "$image" \
        partition_none,options,paranoid,search > /dev/null 2>&1) || true
    t1=$(now)
    photorec_seconds=$(elapsed "$t0" "$t1")
    photorec_files=$(find "$work/photorec" -path '*recup*' -type f ! -name report.xml | wc -l)
    photorec_line="$photorec_seconds s, $photorec_files files"
    find "$work/photorec" -path '*recup*' -type f -name 'f[0-9]*' -printf '%f\t%s\n' |
        awk -F '\t' '{ n = $1; sub(/^f/, "", n); sub(/[^0-9].*$/, "", n); printf "%d\t%s\t%s\n", n, $2, $1 }' \
        > "$photorec_found"
fi

# Per sample: the files found at their start sector and at their exact size,
# ours and PhotoRec's.
echo "== per sample            placed    found  exact  photorec found  exact  folder"
awk -F '\t' 'FILENAME == ARGV[1] { if ($1 == "file") { found[$7] = $2; size[$7] = $3 } next }
             FILENAME == ARGV[2] { pfound[$1] = 1; psize[$1] = $2; next }
             { n[$2]++
               if ($1 in found) { h[$2]++; if (size[$1] == $3) x[$2]++; split(found[$1], p, "/"); folder[$2] = p[1] }
               if ($1 in pfound) { ph[$2]++; if (psize[$1] == $3) px[$2]++ } }
             END { for (s in n) printf "  %-20s %6d %8d %6d %14d %6d  %s\n", s, n[s], h[s], x[s], ph[s], px[s], folder[s] }' \
    "$work/mzbench.out" "$photorec_found" "$manifest" | sort

echo "== summary"
awk -v bytes="$image_bytes" -v cat="$cat_seconds" -v scan="$scan_seconds" -v catc="$cat_cold" \
    -v scanc="$scan_cold" -v pr="$photorec_line" -v found="$(grep -c '^file' "$work/mzbench.out")" 'BEGIN {
    printf "image                      %.0f bytes\n", bytes
    printf "uncached cat > /dev/null   %.3f s  %.1f MB/s\n", catc, bytes / catc / 1e6
    printf "uncached mzbench raw       %.3f s  %.1f MB/s\n", scanc, bytes / scanc / 1e6
    printf "uncached scan / read       %.2f\n", scanc / catc
    printf "cached cat > /dev/null     %.3f s  %.1f MB/s\n", cat, bytes / cat / 1e6
    printf "cached mzbench raw         %.3f s  %.1f MB/s  %d files\n", scan, bytes / scan / 1e6, found
    printf "cached scan / read         %.2f\n", scan / cat
    printf "photorec, cached           %s (it also writes every file it recovers)\n", pr
}'
