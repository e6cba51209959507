#!/usr/bin/env bash
# Builds the FFmpeg libraries kelvane-align.exe reads recordings with, for 64-bit Windows with
# Debian's MinGW-w64 GCC: dav1d (AV1) as a static library, then FFmpeg's avformat, avcodec, avutil
# and swscale as DLLs. DLLs, so that a user can put other builds of the LGPL libraries in their
# place. Only what reading the host's recordings needs: the H.264, HEVC and AV1 (dav1d) decoders
# and parsers, the Matroska, MP4/MOV (also fragmented and hybrid) and FLV demuxers, and the file
# protocol. Nothing GPL or non-free is enabled.
#
# usage: windows_ffmpeg.sh FFMPEG_TARBALL DAV1D_TARBALL PREFIX JOBS
# The tarballs' SHA-256 sums have been checked by the caller (cmake/kelvane_windows_align.cmake).
# PREFIX gets bin/ (the DLLs), lib/ (import libraries), include/, licenses/, and a stamp file
# written last, so that a half-made PREFIX is never taken for a finished one.
set -euo pipefail

ffmpeg_tarball="$1"
dav1d_tarball="$2"
prefix="$3"
jobs="${4:-6}"

cross=x86_64-w64-mingw32
work="${prefix}.work"
rm -rf "${work}" "${prefix}"
mkdir -p "${work}" "${prefix}/licenses"

tar -C "${work}" -xf "${dav1d_tarball}"
tar -C "${work}" -xf "${ffmpeg_tarball}"
dav1d_source="$(compgen -G "${work}/dav1d-*" | head -n1)"
ffmpeg_source="$(compgen -G "${work}/ffmpeg-*" | head -n1)"

cat >"${work}/cross.txt" <<EOF
[binaries]
c = '${cross}-gcc-posix'
cpp = '${cross}-g++-posix'
ar = '${cross}-ar'
strip = '${cross}-strip'
windres = '${cross}-windres'
pkgconfig = 'false'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

meson setup "${work}/dav1d-build" "${dav1d_source}" --cross-file "${work}/cross.txt" \
    --prefix "${work}/dav1d" --libdir lib --buildtype release --default-library static \
    -Denable_tools=false -Denable_tests=false -Denable_examples=false >"${work}/dav1d-setup.log"
ninja -C "${work}/dav1d-build" -j "${jobs}" install >"${work}/dav1d-build.log"

cd "${work}"
mkdir ffmpeg-build
cd ffmpeg-build
# libgcc and winpthreads go into the DLLs, as they go into kelvane-align.exe: nothing of the
# compiler is installed beside them.
PKG_CONFIG_LIBDIR="${work}/dav1d/lib/pkgconfig" PKG_CONFIG_PATH="" \
    "${ffmpeg_source}/configure" \
    --prefix="${prefix}" \
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix="${cross}-" \
    --cc="${cross}-gcc-posix" --cxx="${cross}-g++-posix" \
    --pkg-config=pkg-config --pkg-config-flags=--static \
    --extra-ldflags="-static" \
    --enable-shared --disable-static \
    --disable-everything --disable-autodetect --disable-programs --disable-doc \
    --disable-network --disable-avdevice --disable-avfilter --disable-swresample \
    --disable-postproc --disable-debug \
    --enable-w32threads \
    --enable-libdav1d \
    --enable-decoder=h264,hevc,libdav1d \
    --enable-parser=h264,hevc,av1 \
    --enable-demuxer=matroska,mov,flv \
    --enable-protocol=file \
    --enable-swscale >"${work}/ffmpeg-configure.log"
if grep -qE '^(CONFIG_GPL|CONFIG_NONFREE|CONFIG_VERSION3)=yes' ffbuild/config.mak; then
    echo "windows_ffmpeg.sh: the configured FFmpeg is not LGPL 2.1" >&2
    exit 1
fi
make -j "${jobs}" >"${work}/ffmpeg-build.log"
make install >>"${work}/ffmpeg-build.log"
for dll in "${prefix}"/bin/*.dll; do
    if "${cross}-objdump" -p "${dll}" | grep -qiE 'DLL Name: *lib(winpthread|gcc|stdc)'; then
        echo "windows_ffmpeg.sh: ${dll} needs a DLL of the compiler" >&2
        exit 1
    fi
done
rm -f "${prefix}"/bin/*.lib

# The licences, and where the source is.
cp "${ffmpeg_source}/COPYING.LGPLv2.1" "${prefix}/licenses/FFmpeg-COPYING.LGPLv2.1.txt"
cp "${ffmpeg_source}/LICENSE.md" "${prefix}/licenses/FFmpeg-LICENSE.md"
cp "${dav1d_source}/COPYING" "${prefix}/licenses/dav1d-COPYING.txt"
{
    echo "The FFmpeg DLLs beside kelvane-align.exe are FFmpeg $(cat "${ffmpeg_source}/VERSION"),"
    echo "under the GNU Lesser General Public License 2.1 or later (FFmpeg-COPYING.LGPLv2.1.txt),"
    echo "with dav1d $(basename "${dav1d_source}" | sed 's/^dav1d-//') (BSD 2-clause, dav1d-COPYING.txt) built into avcodec."
    echo
    echo "Source: $(basename "${ffmpeg_tarball}") (SHA-256 $(sha256sum "${ffmpeg_tarball}" | cut -d' ' -f1)),"
    echo "        $(basename "${dav1d_tarball}") (SHA-256 $(sha256sum "${dav1d_tarball}" | cut -d' ' -f1)),"
    echo "the release tarballs of https://ffmpeg.org and https://code.videolan.org/videolan/dav1d as"
    echo "Debian 12 ships them (apt-get source ffmpeg dav1d), unmodified."
    echo
    echo "FFmpeg configured with:"
    sed -n 's/^#define FFMPEG_CONFIGURATION "\(.*\)"$/\1/p' config.h | fold -s -w 96 | sed 's/^/  /'
    echo
    echo "You may replace these DLLs with other builds of the same FFmpeg major versions."
} >"${prefix}/licenses/FFmpeg-SOURCE.txt"

cd /
rm -rf "${work}"
touch "${prefix}/.complete"
