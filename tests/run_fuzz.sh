#!/bin/sh
# Runs the EXIF reader's fuzzer for a bounded time.
#   run_fuzz.sh WRITER WORKDIR SECONDS [FUZZER]
# WRITER is the exif_fixtures program (it writes the seeds); WORKDIR keeps
# the seeds, the growing corpus, any findings and, without FUZZER, a clang
# build of the fuzzer. Exit 77 (skipped) when clang or its fuzzer runtime
# is missing.
set -eu
writer="$1"
work="$2"
seconds="$3"
fuzzer="${4:-}"
here="$(cd "$(dirname "$0")" && pwd)"

mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
"$writer" "$work/seeds"

if [ -z "$fuzzer" ]; then
    if ! command -v clang++ >/dev/null 2>&1; then
        echo "fuzz_exif: skipped, clang++ is not installed"
        exit 77
    fi
    probe="$work/probe.cpp"
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' > "$probe"
    if ! clang++ -fsanitize=fuzzer,address,undefined "$probe" -o "$work/probe" >/dev/null 2>&1; then
        echo "fuzz_exif: skipped, clang's fuzzer runtime (libclang-rt-14-dev) is missing"
        exit 77
    fi
    cmake -S "$here/fuzz" -B "$work/build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$work/build" -j2 >/dev/null
    fuzzer="$work/build/fuzz_exif"
fi

echo "fuzz_exif: running $fuzzer for $seconds s"
# Findings land in WORKDIR/findings; the run fails on the first one (with
# status 1: libFuzzer's own 77 would read as "skipped" to ctest).
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -error_exitcode=1 -timeout_exitcode=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$work/seeds"
