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
# Then guibench --preview selects single files as a user does, the event loop
# running, and gives for each the outcome, the time until it is shown and the
# longest turn of the event loop meanwhile: a progressive JPEG of 16
# megapixels, a PNG of 12 megapixels, 27 bytes of a GIF screen of 65,288 x
# 448 after six bytes that are no signature, two GIFs whose frames declare
# more than their bytes draw, a GIF of an 8000 x 4000 screen whose first
# extension has an empty first block (the walk of its header finds no frame
# there, the reader reads on), a text of about 4 MB, and pages of 16 and 20
# nested one-cell tables, a page laid out in tables 4 deep, a table of 999
# rows of 1,000 characters, 100 lists of 1,999 items (1 MB), 200,000
# paragraphs, 1 MiB of rules, and lists of 200 and of 2,000 items that each
# hold a paragraph left open, pages of style sheets for every element, of
# class rules and of attribute selectors over 20,000 paragraphs, 39,000
# pictures, and a cell spanning 10,000 columns; pages whose reading or
# layout the markup's count does not see to be long (100 paragraphs 100,000
# pixels high, 1,000 pictures of 20,000 x 20,000 pixels, 50,000 empty style
# sheets, 50,000 imports, 10,000 linked style sheets, 1 MB of words in
# <nobr>, 120,000 words joined by &nbsp;, a chain of 50 siblings over
# 20,000 paragraphs, 15,000 paragraphs with ids) and a small page; and for
# each page how long the HTML reader ran over it in the program's process
# and how long the page-check helper worked on it.
#
# Then guibench --preview-switch selects each of the last pages and, 100 ms
# later, a small picture, and deletes the window once the picture is shown;
# and selects 70 such pages in turn, 100 ms apart, then the picture. Then
# guibench --preview previews a short MP3 (sox, lame) and a short MP4, each
# as the first media file of a run of its own; then texts of bare CR, of
# U+2029 and of empty lines, a Mac text, a text of zero bytes and one of two
# scripts in turn, each in a run of its own, with the run's peak memory.
#
# With --docs it runs guibench --preview over every HTML file under
# /usr/share/doc as well and counts what each was shown as, with the longest
# turn of them all.
#
#   bench/preview_benchmark.sh [--big-gib N] [--files-only] [--docs] [--keep] [WORKDIR]
#
# Needs a built tree, ImageMagick, sox, lame, ffmpeg and GNU time. The volume
# goes into WORKDIR (a new temporary folder by default), removed at the end unless
# --keep is given. --files-only runs the second part alone.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
guibench=${GUIBENCH:-$top/build/bench/guibench}
hfsgen=${HFSGEN:-$top/build/tests/tools/hfsgen}
big_gib=4
keep=0
files_only=0
docs=0
work=
while [ $# -gt 0 ]; do
    case "$1" in
        --big-gib) big_gib=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --files-only) files_only=1; shift ;;
        --docs) docs=1; shift ;;
        -*) echo "usage: $0 [--big-gib N] [--files-only] [--docs] [--keep] [WORKDIR]" >&2; exit 2 ;;
        *) work=$1; shift ;;
    esac
done
if [ -z "$work" ]; then
    work=$(mktemp -d)
    [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

if [ "$files_only" = 0 ]; then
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
fi

# Single files, hostile or not.
convert -size 4608x3456 gradient:navy-orange -attenuate 0.3 +noise Gaussian -interlace Plane -quality 90 \
    "$work/progressive.jpg"
convert -size 4000x3000 gradient:red-blue -attenuate 0.1 +noise Gaussian -depth 8 "$work/photo.png"
# A screen of 65,288 x 448 around a 1 x 1 frame, after "GIF90a".
printf 'GIF90a\x08\xff\xc0\x01\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01\x44\x00' \
    > "$work/screen.gif"
# A 1 x 1 frame at the far corner of that screen, and a frame of 2000 x 2000
# drawn by two bytes.
printf 'GIF89a\x08\xff\xc0\x01\x00\x00\x00\x2c\x07\xff\xbf\x01\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;' \
    > "$work/corner.gif"
printf 'GIF89a\xd0\x07\xd0\x07\x00\x00\x00\x2c\x00\x00\x00\x00\xd0\x07\xd0\x07\x00\x02\x02\x44\x01\x00;' \
    > "$work/frame.gif"
# An 8000 x 4000 screen, a graphic-control extension whose first block is
# empty, then a 12 x 74 frame that only the reader finds.
printf 'GIF89a\x40\x1f\xa0\x0f\xf0\x00\x00\x00\x00\xff\x00\x00\x00\x21\xf9\x00\x00\x2c\x00\x00\x00\x00\x0c\x00\x4a\x00\x00\x02\x8c\x84' \
    > "$work/wide.gif"
seq 1 70000 | sed "s/\$/ a line of the notes, long enough to wrap at times/" > "$work/letters.txt"
# Tables nested n deep, one cell each ("%.0s" repeats a format once for
# every number).
for n in 16 20; do
    { printf '<html><body>'; printf '<table><tr><td>x%.0s' $(seq $n); printf 'deep'
      printf '</td></tr></table>%.0s' $(seq $n); printf '</body></html>'; } > "$work/nested$n.html"
done
{ printf '<html><body>'
  printf '<table width="100%%" border="1"><tr><td>Home<br>News<br>Links</td><td>%.0s' $(seq 4)
  printf '<p>Welcome to our pages. Here you find the news of the week, our photos and links to friends.</p>'
  printf '</td></tr></table>%.0s' $(seq 4); printf '</body></html>'; } > "$work/layout.html"
# A table of 999 rows, each a cell of 1,000 characters.
{ printf '<html><body><table>'
  for i in $(seq 999); do printf '<tr><td>'; printf 'text %.0s' $(seq 200); printf '</td></tr>'; done
  printf '</table></body></html>'; } > "$work/rows.html"
# Pages the HTML reader took seconds over, and lists whose items hold a
# paragraph left open (the reader nests each item in the one before).
repeat() { local i; for ((i = 0; i < $2; i++)); do printf '%s' "$1"; done; }
items=$(repeat '<li>x' 1999)
repeat "<ul>$items</ul>" 100 > "$work/lists.html"
repeat '<p>x' 200000 > "$work/paragraphs.html"
repeat '<hr>' 262144 > "$work/rules.html"
{ printf '<ul>'; repeat '<li><p>item text' 200; } > "$work/items200.html"
{ printf '<ul>'; repeat '<li><p>item text' 2000; } > "$work/items2000.html"
# Pages whose style sheets and pictures the reader took seconds to minutes
# over: 5,000 rules for every element over 20,000 paragraphs, 20,000 class
# rules over as many paragraphs, 5,000 attribute selectors, 39,000
# pictures, and a cell spanning 10,000 columns over 100 rows.
{ printf '<html><head><style>'; repeat '* {color:red}\n' 5000; printf '</style></head><body>'
  repeat '<p>x' 20000; printf '</body></html>'; } > "$work/stylerules.html"
{ printf '<html><head><style>'; seq 0 19999 | sed 's/.*/.c& {color:red}/'; printf '</style></head><body>'
  repeat '<p class="c1">x' 20000; printf '</body></html>'; } > "$work/classrules.html"
{ printf '<html><head><style>'; seq 0 4999 | sed 's/.*/[title=t&] {color:red}/'; printf '</style></head><body>'
  repeat '<p title="t1">x' 20000; printf '</body></html>'; } > "$work/attrrules.html"
repeat '<img src="a.png">' 39000 > "$work/pictures.html"
{ printf '<table><tr><td colspan="10000">x</td></tr>'; repeat '<tr><td>y</td></tr>' 100; printf '</table>'; } \
    > "$work/colspan.html"
# Pages the count lets through whose reading or layout would run on for
# seconds to minutes, or for good; and a small page, for the wait of every
# page.
repeat '<p style="line-height:100000px">words of a paragraph set far apart, one line after another, on and on, and more words of it here to fill the line and the next one and the one after that, long enough</p>' 100 \
    > "$work/lineheight.html"
repeat '<p><img src="a.png" width=20000 height=20000></p> ' 1000 > "$work/hugeimg.html"
repeat '<style></style>' 50000 > "$work/styles.html"
{ printf '<html><head><style>'; seq 1 50000 | sed 's/.*/@import "s&";/'; printf '</style></head><body><p>x</p></body></html>'; } \
    > "$work/imports.html"
{ printf '<html><head>'; seq 1 10000 | sed 's/.*/<link rel="stylesheet" type="text\/css" href="s&.css" \/>/'
  printf '</head><body><p>x</p></body></html>'; } > "$work/links.html"
{ printf '<html><body><nobr>'; repeat 'words of a line that never breaks ' 30000; printf '</nobr></body></html>'; } \
    > "$work/nobr.html"
{ printf '<html><body><p>'; repeat 'w&nbsp;' 120000; printf '</p></body></html>'; } > "$work/nbsp.html"
{ printf '<html><head><style>p'; repeat ' + p' 50; printf ' {color:red}</style></head><body>'; repeat '<p>x' 20000
  printf '</body></html>'; } > "$work/siblings.html"
{ printf '<html><body>'; seq 1 15000 | sed 's/.*/<p id="p&">x/'; printf '</body></html>'; } > "$work/ids.html"
printf '<html><body><h1>Notes</h1><p>a small page</p></body></html>' > "$work/small.html"
convert -size 64x48 xc:orange "$work/small.png"
ls -l "$work/progressive.jpg" "$work/photo.png" "$work/screen.gif" "$work/corner.gif" "$work/frame.gif" \
    "$work/wide.gif" "$work/letters.txt" "$work/nested16.html" "$work/nested20.html" "$work/layout.html" \
    "$work/rows.html" "$work/lists.html" "$work/paragraphs.html" "$work/rules.html" "$work/items200.html" \
    "$work/items2000.html" "$work/stylerules.html" "$work/classrules.html" "$work/attrrules.html" \
    "$work/pictures.html" "$work/colspan.html" "$work/lineheight.html" "$work/hugeimg.html" "$work/styles.html" \
    "$work/imports.html" "$work/links.html" "$work/nobr.html" "$work/nbsp.html" "$work/siblings.html" \
    "$work/ids.html" "$work/small.html"
"$guibench" --preview "$work/progressive.jpg" "$work/photo.png" "$work/screen.gif" "$work/corner.gif" \
    "$work/frame.gif" "$work/wide.gif" "$work/letters.txt" "$work/nested16.html" "$work/nested20.html" \
    "$work/layout.html" "$work/rows.html" "$work/lists.html" "$work/paragraphs.html" "$work/rules.html" \
    "$work/items200.html" "$work/items2000.html" "$work/stylerules.html" "$work/classrules.html" \
    "$work/attrrules.html" "$work/pictures.html" "$work/colspan.html" "$work/lineheight.html" \
    "$work/hugeimg.html" "$work/styles.html" "$work/imports.html" "$work/links.html" "$work/nobr.html" \
    "$work/nbsp.html" "$work/siblings.html" "$work/ids.html" "$work/small.html"
for first in lists paragraphs rules items2000 stylerules; do
    "$guibench" --preview-switch "$work/$first.html" "$work/small.png"
done
# 70 selections of pages the reader takes long over, 100 ms apart, then a
# picture.
mkdir -p "$work/many"
for i in $(seq -w 70); do
    case $((10#$i % 3)) in
        0) cp "$work/stylerules.html" "$work/many/page$i.html" ;;
        1) cp "$work/classrules.html" "$work/many/page$i.html" ;;
        2) cp "$work/paragraphs.html" "$work/many/page$i.html" ;;
    esac
done
"$guibench" --preview-switch "$work"/many/page*.html "$work/small.png"

# The first song and the first movie after the program starts, each the
# first media preview of a run of its own.
sox -n -r 44100 -c 2 -b 16 "$work/first.wav" synth 3 sine 440
lame --quiet "$work/first.wav" "$work/first.mp3"
ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=660 -t 3 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/first.mp4"
for first in first.mp3 first.mp4; do
    "$guibench" --preview "$work/$first"
done

# Texts whose lines end otherwise than in LF, and texts of zero bytes, each
# in a run of its own for its peak memory: 1 MiB of bare CR, "x" CR 512K
# times, "x" U+2029 300,000 times, 512 KiB of empty lines, a Mac text of
# 40,000 lines, "hello" before 2.4 MB of zero bytes, and lines of Latin and
# Cyrillic letters in turn.
head -c 1048576 /dev/zero | tr '\0' '\r' > "$work/cr.txt"
repeat "$(printf 'x\r')" 524288 > "$work/xcr.txt"
repeat "$(printf 'x\xe2\x80\xa9')" 300000 > "$work/xps.txt"
head -c 524288 /dev/zero | tr '\0' '\n' > "$work/empty.txt"
seq 1 40000 | sed "s/\$/ a line of the notes of a Mac/" | tr '\n' '\r' > "$work/mac.txt"
{ printf 'hello'; head -c 2400000 /dev/zero; } > "$work/zeros.txt"
repeat "$(printf 'a\xd1\x8f%.0s' $(seq 40))"$'\n' 4000 > "$work/scripts.txt"
for text in cr xcr xps empty mac zeros scripts; do
    /usr/bin/time -f "figure: peak_rss_kb %M KB" "$guibench" --preview "$work/$text.txt"
done

if [ "$docs" = 1 ]; then
    mapfile -d '' pages < <(find /usr/share/doc -type f -name '*.htm*' -print0 | sort -z)
    "$guibench" --preview "${pages[@]}" > "$work/docs.txt"
    echo "pages under /usr/share/doc: ${#pages[@]}"
    awk '/preview_outcome/ { n[$3]++ } /preview_longest_turn_ms/ { if ($3 > most) most = $3 }
         END { for (o in n) printf "outcome %s: %d\n", o, n[o]; printf "longest turn: %.1f ms\n", most }' "$work/docs.txt"
    awk '/^preview:/ { name = $2 } /preview_longest_turn_ms/ { print $3, name }' "$work/docs.txt" | sort -rn | head -5
fi
