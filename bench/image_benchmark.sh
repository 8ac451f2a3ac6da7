#!/usr/bin/env bash
# Image creation benchmark: makes a source file of random bytes (1 GiB by
# default) and runs `mzbench image` over it several times, first with the
# source read from the disk, then from the page cache. Each run copies the
# same sectors with dd in the same run and checks that both copies agree; the
# summary gives the median rates of both. A first run, not counted, makes
# both destination files, so every counted run overwrites files of the same
# size on both sides.
#
#   bench/image_benchmark.sh [--size-mib N] [--rounds N] [--keep] [WORKDIR]
#
# Needs a built tree (scripts/build.sh). The files go into WORKDIR (a new
# temporary folder by default), removed at the end unless --keep is given.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mzbench=${MZBENCH:-$top/build/bench/mzbench}
size_mib=1024
rounds=3
keep=0
work=
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mib) size_mib=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -*) echo "usage: $0 [--size-mib N] [--rounds N] [--keep] [WORKDIR]" >&2; exit 2 ;;
        *) work=$1; shift ;;
    esac
done
[ -x "$mzbench" ] || { echo "no $mzbench: build first (scripts/build.sh)" >&2; exit 1; }
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/mzimagebench.XXXXXX")
else
    mkdir -p "$work"
fi
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

source=$work/source.bin
echo "== writing $source ($size_mib MiB of random bytes)"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$source"
sync

"$mzbench" image "$source" "$work/image.dmg" --keep-dd > /dev/null 2>&1 || true
results=$work/results.tsv
: > "$results"
for mode in uncached cached; do
    for ((r = 1; r <= rounds; r++)); do
        flag=
        [ "$mode" = cached ] && flag=--cached
        out=$("$mzbench" image "$source" "$work/image.dmg" --keep-dd $flag 2>/dev/null)
        grep -q '^figure: same_as_dd 1 ' <<< "$out" || { echo "round $r ($mode): copies differ or failed" >&2; echo "$out" >&2; exit 1; }
        fig() { awk -v n="$1" '$1 == "figure:" && $2 == n { print $3 }' <<< "$out"; }
        printf '%s\t%s\t%s\t%s\t%s\n' "$mode" "$(fig image_rate)" "$(fig dd_rate)" \
            "$(fig image_flushed_rate)" "$(fig dd_flushed_rate)" >> "$results"
        echo "$mode round $r: image $(fig image_rate) MB/s, dd $(fig dd_rate) MB/s;" \
             "to the disk: image $(fig image_flushed_rate) MB/s, dd $(fig dd_flushed_rate) MB/s"
    done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "== summary (median of $rounds rounds, $size_mib MiB)"
for mode in uncached cached; do
    for column in 2 3 4 5; do
        m[$column]=$(awk -F '\t' -v mode=$mode -v c=$column '$1 == mode { print $c }' "$results" | median)
    done
    printf '%-8s mzbench image %8.1f MB/s   dd %8.1f MB/s   ratio %.2f   (to the disk: %.1f against %.1f MB/s)\n' \
        "$mode" "${m[2]}" "${m[3]}" "$(awk -v a="${m[2]}" -v b="${m[3]}" 'BEGIN { print a / b }')" "${m[4]}" "${m[5]}"
done
