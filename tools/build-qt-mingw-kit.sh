#!/bin/sh
# Builds the Qt 6 kit for the Windows cross build (MinGW-w64) from Debian's
# own qt6-base source package, into a cache folder outside the checkout:
#
#   tools/build-qt-mingw-kit.sh [-j N] [--pack] [--prebuilt-only]
#
# The kit holds Core, Gui, Widgets and Test, the Windows and offscreen
# platform plugins and the picture format plugins (TIFF from
# qt6-imageformats when it builds); no SQL, network, OpenGL, D-Bus, examples
# or tests. It lands in $OW_QT_MINGW_KIT, by default
# ${XDG_CACHE_HOME:-~/.cache}/ostrel-wendrel/qt6-mingw-6.4.2, with the work
# folders beside it (qt6-mingw-6.4.2-work). A kit that is complete is left as
# it is; an interrupted build goes on where it stopped. A prebuilt copy,
# qt6-mingw-6.4.2*.tar.xz with its .sha256 in ../shared/toolchains beside the
# checkout (or in $OW_QT_MINGW_TARBALL_DIR), is unpacked instead of building
# when its checksum matches. --pack writes such a copy of the finished kit
# beside it; --prebuilt-only never builds (the test suite's configure step
# uses it). The build takes about 35 CPU-minutes (5.5 minutes with -j8 on a fast machine).
set -eu

qt_version=6.4.2
src_dir="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
pack=0
prebuilt_only=0
while [ $# -gt 0 ]; do
    case "$1" in
        -j) jobs="$2"; shift 2 ;;
        -j*) jobs="${1#-j}"; shift ;;
        --pack) pack=1; shift ;;
        --prebuilt-only) prebuilt_only=1; shift ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "usage: $0 [-j N] [--pack] [--prebuilt-only]" >&2; exit 2 ;;
    esac
done

kit="${OW_QT_MINGW_KIT:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-wendrel/qt6-mingw-$qt_version}"
work="$kit-work"
stamp="$kit/ow-kit.txt"
toolchain_src="$src_dir/cmake/mingw-w64-x86_64.cmake"

say() { printf '==> %s\n' "$*"; }

pack_kit() {
    tarball="$(dirname "$kit")/qt6-mingw-$qt_version.tar.xz"
    if [ -f "$tarball" ] && [ -f "$tarball.sha256" ] && [ "$tarball" -nt "$stamp" ]; then
        say "prebuilt copy already packed: $tarball"
        return
    fi
    say "packing the kit into $tarball"
    tar -C "$(dirname "$kit")" -cf - "$(basename "$kit")" | xz -T"$jobs" -6 > "$tarball.part"
    mv "$tarball.part" "$tarball"
    (cd "$(dirname "$tarball")" && sha256sum "$(basename "$tarball")" > "$(basename "$tarball").sha256")
    say "packed: $(du -h "$tarball" | cut -f1), checksum in $tarball.sha256"
}

if [ -f "$stamp" ]; then
    say "the kit is complete in $kit (remove that folder to build it again)"
    [ "$pack" -eq 1 ] && pack_kit
    exit 0
fi

# A prebuilt copy, when its checksum matches.
for dir in ${OW_QT_MINGW_TARBALL_DIR:-} "$src_dir/../shared/toolchains" "$src_dir/../../shared/toolchains"; do
    [ -d "$dir" ] || continue
    for tarball in "$dir"/qt6-mingw-"$qt_version"*.tar.xz; do
        [ -f "$tarball" ] || continue
        if [ ! -f "$tarball.sha256" ]; then
            say "ignoring $tarball: no $tarball.sha256 beside it"
            continue
        fi
        say "checking $tarball against $tarball.sha256"
        want="$(cut -d' ' -f1 < "$tarball.sha256")"
        have="$(sha256sum "$tarball" | cut -d' ' -f1)"
        if [ "$want" != "$have" ]; then
            say "ignoring $tarball: its checksum does not match"
            continue
        fi
        say "unpacking the prebuilt kit into $kit"
        mkdir -p "$(dirname "$kit")"
        tmp="$(mktemp -d "$(dirname "$kit")/.unpack.XXXXXX")"
        tar -C "$tmp" -xJf "$tarball"
        top="$(ls "$tmp")"
        if [ ! -f "$tmp/$top/ow-kit.txt" ]; then
            rm -rf "$tmp"
            say "ignoring $tarball: it holds no complete kit"
            continue
        fi
        rm -rf "$kit"
        mv "$tmp/$top" "$kit"
        rmdir "$tmp"
        say "the kit is ready in $kit"
        exit 0
    done
done

if [ "$prebuilt_only" -eq 1 ]; then
    say "no kit in $kit and no prebuilt copy; $0 builds it"
    exit 0
fi

# What the build needs from Debian, installed when missing.
packages="dpkg-dev xz-utils cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ -n "$missing" ]; then
    say "installing:$missing"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# The host's Qt tools (moc, rcc, uic) serve the cross build: the source
# must be of the same version.
host_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
case "$host_version" in
    "$qt_version"*) ;;
    *) echo "the host's qt6-base-dev is $host_version, not $qt_version" >&2; exit 1 ;;
esac
imageformats_version="$(dpkg-query -W -f='${source:Version}' qt6-image-formats-plugins 2>/dev/null || true)"

# Debian's source packages, through a private apt set-up: deb-src lines for
# the archives the system's deb lines name, so the system's own apt
# configuration and lists stay as they are.
apt_dir="$work/apt"
src_pkgs="$work/source"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$src_pkgs"
apt_opts="-o Dir::Etc::SourceList=$apt_dir/sources.list -o Dir::Etc::SourceParts=$apt_dir/sources.list.d \
 -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache -o APT::Sandbox::User=root"
fetch_source() { # package version
    name="$1"; version="$2"
    upstream="${version%-*}"; upstream="${upstream#*:}"
    if ls "$src_pkgs/${name}_${upstream}"*.orig.tar.* >/dev/null 2>&1 && [ -f "$src_pkgs/${name}_${version#*:}.dsc" ]; then
        say "source of $name $version is already in $src_pkgs"
        return
    fi
    if [ ! -s "$apt_dir/sources.list" ]; then
        apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(TARGET_OF)' \
            | awk '$4 == "deb" { print "deb-src " $1 " " $2 " " $3 }' | sort -u > "$apt_dir/sources.list"
        say "deb-src lines (private to this build, in $apt_dir/sources.list):"
        sed 's/^/    /' "$apt_dir/sources.list"
        # shellcheck disable=SC2086
        apt-get $apt_opts update
    fi
    say "fetching the source of $name $version"
    # shellcheck disable=SC2086
    (cd "$src_pkgs" && apt-get $apt_opts source --download-only "$name=$version")
}
unpack_source() { # package version folder
    name="$1"; version="$2"; dest="$3"
    if [ -d "$dest" ]; then
        say "source of $name already unpacked in $dest"
        return
    fi
    say "unpacking $name (with Debian's patches) into $dest"
    dpkg-source --no-check -x "$src_pkgs/${name}_${version#*:}.dsc" "$dest.part" >/dev/null
    mv "$dest.part" "$dest"
}
fetch_source qt6-base "$host_version"
unpack_source qt6-base "$host_version" "$work/qtbase"

mkdir -p "$kit"
cmp -s "$toolchain_src" "$kit/mingw-w64-x86_64.cmake" || cp "$toolchain_src" "$kit/mingw-w64-x86_64.cmake"
launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"

# dfsg's tarball lacks the tablet library's header. Direct2D and OpenGL are
# not needed by the program; OpenGL is switched off as configure's -no-opengl
# does (the feature alone leaves its dynamic loader on), and DirectWrite 3's
# font database is built only with Direct2D, so the platform plugin must not
# ask for it.
qt_features="-DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
 -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
 -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
 -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON -DFEATURE_tabletevent=OFF \
 -DFEATURE_zstd=OFF -DFEATURE_icu=OFF \
 -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
 -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
 -DFEATURE_system_doubleconversion=OFF"
build="$work/build-qtbase"
# Configured again when the options changed since the last run.
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/ow-configure.txt" 2>/dev/null)" != "$qt_features" ]; then
    say "configuring qtbase for MinGW-w64 in $build"
    # shellcheck disable=SC2086
    cmake -S "$work/qtbase" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$kit/mingw-w64-x86_64.cmake" $launcher \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$kit" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        $qt_features
    printf '%s' "$qt_features" > "$build/ow-configure.txt"
fi
say "building qtbase with $jobs jobs (about 35 CPU-minutes from scratch)"
cmake --build "$build" -j "$jobs"
say "installing qtbase into $kit"
cmake --install "$build" >/dev/null

tiff="not built"
if [ -n "$imageformats_version" ]; then
    if fetch_source qt6-imageformats "$imageformats_version" && \
        unpack_source qt6-imageformats "$imageformats_version" "$work/qtimageformats"; then
        ibuild="$work/build-qtimageformats"
        say "configuring qt6-imageformats (TIFF and the small formats; no WebP, JPEG 2000 or MNG) in $ibuild"
        # shellcheck disable=SC2086
        if cmake -S "$work/qtimageformats" -B "$ibuild" -G Ninja \
                -DCMAKE_TOOLCHAIN_FILE="$kit/mingw-w64-x86_64.cmake" $launcher \
                -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$kit" -DCMAKE_INSTALL_PREFIX="$kit" \
                -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
                -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
                -DFEATURE_tiff=ON -DFEATURE_system_tiff=OFF -DFEATURE_webp=OFF -DFEATURE_jasper=OFF \
                -DFEATURE_mng=OFF -DFEATURE_wbmp=OFF -DFEATURE_macheif=OFF \
            && cmake --build "$ibuild" -j "$jobs" && cmake --install "$ibuild" >/dev/null; then
            [ -f "$kit/plugins/imageformats/qtiff.dll" ] && tiff="built"
        else
            say "the TIFF plugin did not build; the kit goes on without it"
        fi
    fi
fi

# What makes the kit complete; its presence is what later runs look for.
{
    echo "Qt $qt_version for MinGW-w64, built by tools/build-qt-mingw-kit.sh"
    echo "qt6-base source: $host_version"
    echo "qt6-imageformats TIFF plugin: $tiff"
    echo "compiler: $(x86_64-w64-mingw32-g++-posix --version | head -n 1)"
    echo "configured with: $qt_features"
} > "$stamp.part"
mv "$stamp.part" "$stamp"
say "the kit is complete in $kit ($(du -sh "$kit" | cut -f1)); the work folder $work can go"
[ "$pack" -eq 1 ] && pack_kit
exit 0
