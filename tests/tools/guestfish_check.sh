#!/usr/bin/env bash
# A check made by hand, never by ctest: the real Linux HFS+ driver, inside
# libguestfs' appliance, reads volumes that hfsgen wrote (every file's size
# and MD5, against the manifest and The Sleuth Kit's icat; the driver's
# FILE/rsrc path to resource forks fails on this kernel, "Not a directory",
# so forks are left to icat); then a reference volume
# (made by mkfs.hfsplus, then folders and files written by the driver) that fsck.hfsplus and fls must accept,
# and the B-tree header fields of both volumes are printed side by side;
# then hard links made by the driver's ln, saved by Quick and Advance
# Recovery (mzbench) and set beside the records hfsgen writes.
#
# Needs: apt-get install libguestfs-tools libguestfs-hfsplus linux-image-amd64
# Usage: tests/tools/guestfish_check.sh [BUILD_DIR]
# Each appliance launch takes about 20 s under software emulation.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
hfsgen=$build/tests/tools/hfsgen
export LIBGUESTFS_BACKEND=direct LIBGUESTFS_BACKEND_SETTINGS=force_tcg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

note() { printf '%s\n' "$*"; }
bad() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# Size and MD5 of every file as the kernel reads them.
kernel_view() {   # image manifest output
    {
        echo run
        echo "mount-ro /dev/sda /"
        awk -F'\t' '$1 == "f" {
            printf "echo F %s\nfilesize \"%s\"\nchecksum md5 \"%s\"\n", $2, $2, $2
        }' "$2"
    } > "$work/script.gf"
    guestfish --ro -a "$1" -f "$work/script.gf" > "$3"
}

check_generated() {   # name, hfsgen options...
    local name=$1
    shift
    local img=$work/$name.img tsv=$work/$name.tsv
    "$hfsgen" "$img" --manifest "$tsv" "$@" > /dev/null
    kernel_view "$img" "$tsv" "$work/$name.kernel"
    local files=0
    while IFS=$'\t' read -r kind path dsize _ _ _ cnid _; do
        [ "$kind" = f ] || continue
        files=$((files + 1))
        local got_size got_md5 want_md5
        got_size=$(grep -A2 -Fx "F $path" "$work/$name.kernel" | sed -n 2p)
        got_md5=$(grep -A2 -Fx "F $path" "$work/$name.kernel" | sed -n 3p)
        want_md5=$(icat "$img" "$cnid" | md5sum | cut -d' ' -f1)
        [ "$got_size" = "$dsize" ] || bad "$name: $path: kernel size $got_size, manifest $dsize"
        [ "$got_md5" = "$want_md5" ] || bad "$name: $path: kernel and icat bytes differ"
    done < "$tsv"
    note "$name ($*): the kernel read $files files as the manifest and icat say"
}

header_fields() {   # image: volume header and B-tree header fields hfsgen relies on
    python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
vh = b[1024:1536]
bs = struct.unpack_from('>I', vh, 40)[0]
def tree(fork_at):
    start = struct.unpack_from('>I', vh, fork_at + 16)[0] * bs
    h = b[start:start + 512]
    depth, root, leaves, first, last, nsize, maxkey, total, free = struct.unpack_from('>HIIIIHHII', h, 14)
    return 'node size %d, max key %d, compare type 0x%02X, attributes 0x%X, depth %d' % (
        nsize, maxkey, h[14 + 37], struct.unpack_from('>I', h, 14 + 38)[0], depth)
print('  signature %s version %d attributes 0x%X last mounted %r block size %d' % (
    vh[:2].decode(), struct.unpack_from('>H', vh, 2)[0], struct.unpack_from('>I', vh, 4)[0],
    vh[8:12], bs))
print('  catalog: ' + tree(272))
print('  extents: ' + tree(192))
EOF
}

check_generated hfsplus --size 64M --files 150 --folders 15 --seed 3
check_generated hfsx --size 64M --files 150 --folders 15 --seed 4 --hfsx --block-size 1024 --catalog-fragments 10

# A reference volume: made by mkfs.hfsplus (the appliance has none), filled
# by the kernel driver.
ref=$work/reference.img
truncate -s 64M "$ref"
mkfs.hfsplus -v Reference "$ref" > /dev/null
head -c 300000 /dev/urandom > "$work/big.bin"
printf 'hello\n' > "$work/small.txt"
{
    echo run
    echo "mount /dev/sda /"
    echo "mkdir-p /Music/Album"
    echo "mkdir-p /Documents"
    echo "upload $work/small.txt /Documents/small.txt"
    echo "upload $work/small.txt /Music/Album/Caf$(printf '\xc3\xa9').txt"
    # Small files, every other one removed, then a big file (the driver may
    # or may not use the holes).
    for i in $(seq 1 120); do echo "upload $work/small.txt /Music/fill$i"; echo "fallocate64 /Music/fill$i 8192"; done
    for i in $(seq 2 2 120); do echo "rm /Music/fill$i"; done
    echo "upload $work/big.bin /Music/Album/big.bin"
    echo "umount-all"
} > "$work/ref.gf"
guestfish -a "$ref" -f "$work/ref.gf"
if fsck.hfsplus -n -f "$ref" | grep -q 'appears to be OK'; then
    note "reference volume: fsck.hfsplus finds it clean"
else
    bad "reference volume: fsck.hfsplus: $(fsck.hfsplus -n -f "$ref" | tail -3 | tr '\n' ' ')"
fi
listed=$(fls -r -p "$ref" | grep -v $'\t\\$' | grep -vc 'HFS+ Private' || true)
[ "$listed" = 66 ] || bad "reference volume: fls lists $listed entries, 66 written"
big_cnid=$(fls -r -p "$ref" | awk -F'\t' '$2 == "Music/Album/big.bin" { split($1, a, " "); sub(":", "", a[2]); print a[2] }')
if [ -n "$big_cnid" ] && cmp -s <(icat "$ref" "$big_cnid") "$work/big.bin"; then
    runs=$(istat "$ref" "$big_cnid" | sed -n '/^Data Fork Blocks:/,/^$/p' | grep -o '[0-9][0-9-]*' | wc -l)
    note "reference volume: icat gives back the big file ($runs block runs)"
else
    bad "reference volume: icat of the big file differs"
fi

note "header fields, reference (mkfs.hfsplus + kernel driver):"
header_fields "$ref"
note "header fields, hfsgen:"
header_fields "$work/hfsplus.img"
note "header fields, hfsgen --hfsx:"
header_fields "$work/hfsx.img"

# Hard links made by the driver (ln): fsck.hfsplus must accept them, Quick
# and Advance Recovery (mzbench --save) must give back every name of a
# linked file byte for byte with its Finder type, and the link, data and
# hidden-folder records hfsgen writes must have the fields the driver's have.
mzbench=$build/bench/mzbench
links=$work/links.img
truncate -s 64M "$links"
mkfs.hfsplus -v Links "$links" > /dev/null
head -c 300000 /dev/urandom > "$work/song.bin"
head -c 5000 /dev/urandom > "$work/note.bin"
{
    echo run
    echo "mount /dev/sda /"
    echo "mkdir-p /Music"
    echo "mkdir-p /Backup/2024"
    echo "upload $work/song.bin /Music/Song.mp3"
    echo "setxattr osx.com.apple.FinderInfo MPG3hook________________________ 32 /Music/Song.mp3"
    echo "ln /Music/Song.mp3 /Song.mp3"
    echo "ln /Music/Song.mp3 \"/Backup/2024/Song copy.mp3\""
    echo "upload $work/note.bin /Note.txt"
    echo "ln /Note.txt /Backup/Note.txt"
    echo "umount-all"
} > "$work/links.gf"
guestfish -a "$links" -f "$work/links.gf"
if fsck.hfsplus -n -f "$links" | grep -q 'appears to be OK'; then
    note "linked volume: fsck.hfsplus finds it clean"
else
    bad "linked volume: fsck.hfsplus: $(fsck.hfsplus -n -f "$links" | tail -3 | tr '\n' ' ')"
fi
finder_type() {   # AppleDouble file: the first 8 bytes of its Finder information
    python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
for i in range(struct.unpack_from('>H', b, 24)[0]):
    kind, at, length = struct.unpack_from('>III', b, 26 + 12 * i)
    if kind == 9:
        print(b[at:at + 8].decode('latin-1'))
EOF
}
for mode in quick advance; do
    out=$work/saved-$mode
    "$mzbench" "$mode" "$links" --save "$out" > "$work/$mode.txt" 2>&1 || bad "mzbench $mode failed"
    for name in "Music/Song.mp3" "Song.mp3" "Backup/2024/Song copy.mp3"; do
        cmp -s "$work/song.bin" "$out/Root/$name" || bad "$mode: $name saved otherwise than written"
        dir=$(dirname "$out/Root/$name")
        [ "$(finder_type "$dir/._$(basename "$name")")" = MPG3hook ] || bad "$mode: $name lost its type and creator"
    done
    for name in "Note.txt" "Backup/Note.txt"; do
        cmp -s "$work/note.bin" "$out/Root/$name" || bad "$mode: $name saved otherwise than written"
    done
    note "linked volume: $mode saved every name of both linked files as written"
done
link_records() {   # image: the fields of its link, data and hidden-folder records
    python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
vh = b[1024:1536]
bs = struct.unpack_from('>I', vh, 40)[0]
cat = b''.join(b[s * bs:(s + c) * bs] for s, c in
              (struct.unpack_from('>II', vh, 272 + 16 + 8 * i) for i in range(8)) if c)
ns = struct.unpack_from('>H', cat, 32)[0]
recs = []
for n in range(1, len(cat) // ns):
    node = cat[n * ns:(n + 1) * ns]
    if node[8] != 0xFF:
        continue
    for k in range(struct.unpack_from('>H', node, 10)[0]):
        at = struct.unpack_from('>H', node, ns - 2 - 2 * k)[0]
        kl, parent, nl = struct.unpack_from('>HIH', node, at)
        r = (at + 2 + kl + 1) & ~1
        recs.append((parent, node[at + 8:at + 8 + 2 * nl].decode('utf-16-be'), node[r:r + 248]))
be16 = lambda r, at: struct.unpack_from('>H', r, at)[0]
be32 = lambda r, at: struct.unpack_from('>I', r, at)[0]
hid, hr = [(be32(r, 8), r) for p, n, r in recs if p == 2 and n == '\0\0\0\0HFS+ Private Data'][0]
print('hidden folder: mode %06o, Finder flags 0x%04x' % (be16(hr, 42), be16(hr, 56)))
data = {n: r for p, n, r in recs if p == hid and be16(r, 0) == 2}
out = []
for p, n, r in recs:
    if be16(r, 0) != 2 or r[48:56] != b'hlnkhfs+':
        continue
    d = data.get('iNode%d' % be32(r, 44))
    out.append('link: flags 0x%04x, mode %06o, Finder flags 0x%04x, created %s, forks %s; data %s' % (
        be16(r, 2), be16(r, 42), be16(r, 56),
        'with the hidden folder' if r[12:16] == hr[12:16] else 'otherwise',
        'empty' if r[88:248] == bytes(160) else 'not empty',
        'mode %06o, link count %d' % (be16(d, 42), be32(d, 44)) if d else 'missing'))
for line in sorted(out):
    print(line)
EOF
}
hfsgen_links=$work/links-hfsgen.img
"$hfsgen" "$hfsgen_links" --size 64M --files 0 --folders 0 --add /Music/Song.mp3="$work/song.bin" \
    --link "/Music/Song.mp3=/Song.mp3" --link "/Music/Song.mp3=/Backup/2024/Song copy.mp3" \
    --add /Note.txt="$work/note.bin" --link /Note.txt=/Backup/Note.txt > /dev/null
link_records "$links" > "$work/links-kernel.txt"
link_records "$hfsgen_links" > "$work/links-ours.txt"
if cmp -s "$work/links-kernel.txt" "$work/links-ours.txt"; then
    note "link records: hfsgen writes the fields the driver writes:"
    sed 's/^/  /' "$work/links-ours.txt"
else
    bad "link records differ (driver's, then hfsgen's): $(diff "$work/links-kernel.txt" "$work/links-ours.txt" | tr '\n' ' ')"
fi

if [ "$failures" -gt 0 ]; then
    note "$failures check(s) failed"
    exit 1
fi
note "all checks passed"
