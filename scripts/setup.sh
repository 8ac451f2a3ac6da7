#!/usr/bin/env bash
# Installs what the build, the program and the test fixtures need on Debian 12.
# Packages that are already present are skipped; nothing is installed when all are.
set -euo pipefail

BUILD_PKGS=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
            libqt6opengl6-dev libgl-dev fonts-dejavu-core qt6-multimedia-dev)
# libqt6multimedia6 carries the ffmpeg media backend the movie view plays with;
# tzdata the time zones that HFS+ dates are shown and saved in (the tests
# use several).
RUN_PKGS=(qt6-image-formats-plugins libqt6multimedia6 libqt6multimediawidgets6 tzdata)
FIXTURE_PKGS=(hfsutils hfsprogs parted gdisk sleuthkit testdisk imagemagick
              libimage-exiftool-perl ffmpeg sox lame vorbis-tools midicsv xvfb xauth libgpod-dev
              squashfs-tools time)

want=("${BUILD_PKGS[@]}" "${RUN_PKGS[@]}")
if [ "${MZ_WITH_FIXTURES:-1}" = 1 ]; then
    want+=("${FIXTURE_PKGS[@]}")
fi

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
fi

# hfsprogs lives in Debian's non-free component: add it to the existing entries.
enable_non_free() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        grep -q '^Components:.*\bmain\b' "$f" || continue
        grep -q '^Components:.*\bnon-free\b' "$f" && continue
        sed -i -E '/^Components:/{/\bnon-free\b/!s/$/ non-free/}' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -i -E '/^deb(-src)?[[:space:]]/{/[[:space:]]main([[:space:]]|$)/{/[[:space:]]non-free([[:space:]]|$)/!s/$/ non-free/}}' /etc/apt/sources.list
    fi
}
enable_non_free

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
