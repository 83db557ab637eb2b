#!/bin/sh
# Set-up, build and run in one step on Debian 12.
#   ./build.sh run    install what is missing, build, start the program
#   ./build.sh test   install what is missing, build, run the whole test suite
#   ./build.sh bench  install what is missing, build, run the benchmarks
set -e
cd "$(dirname "$0")"
mode="${1:-run}"

PACKAGES="build-essential cmake qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev \
 tar gzip bzip2 zip unzip p7zip-full xdg-utils clang libclang-rt-14-dev \
 desktop-file-utils dpkg-dev file libfuse3-dev pkg-config qt6-svg-dev lintian appstream \
 g++-mingw-w64-x86-64-posix wine64 wine \
 xvfb openbox x11-utils"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

BUILD_DIR="${BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
# The benchmarks are built for "bench" only: the test run never starts them.
bench=""
case "$mode" in
    test) bench="-DOW_BUILD_BENCH=OFF" ;;
    bench) bench="-DOW_BUILD_BENCH=ON" ;;
esac
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo $bench
cmake --build "$BUILD_DIR" -j "$jobs"

case "$mode" in
    run)
        exec "./$BUILD_DIR/ostrel_wendrel" ;;
    test)
        status=0
        (cd "$BUILD_DIR" && ctest --output-on-failure -j "$jobs") || status=1
        # The same suite once more under the address and undefined behaviour
        # sanitizers, leaks included; the one-minute fuzz run and the Windows
        # programs (built by MinGW, out of the sanitizers' reach) are not repeated.
        SANITIZE_DIR="${SANITIZE_DIR:-build-sanitize}"
        cmake -S . -B "$SANITIZE_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOW_SANITIZE=ON -DOW_BUILD_BENCH=OFF
        cmake --build "$SANITIZE_DIR" -j "$jobs"
        (cd "$SANITIZE_DIR" && ctest --output-on-failure -j "$jobs" -E '^fuzz_exif$') || status=1
        exit $status ;;
    bench)
        for b in "$BUILD_DIR"/bench/bench_*; do
            [ -x "$b" ] && "$b"
        done ;;
    build) ;;
    *)
        echo "usage: $0 run|test|bench|build" >&2; exit 2 ;;
esac
