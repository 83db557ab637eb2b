#!/bin/sh
# Compiles the sources that have Windows branches as Windows code (syntax
# only), with the MinGW cross compiler against this machine's Qt headers:
# Debian has no Qt for MinGW, and this catches what would not compile there.
# Usage: syntax_check.sh SOURCE_DIR AUTOGEN_INCLUDE_DIR VERSION QT_INCLUDE_DIR...
src="$1"; autogen="$2"; version="$3"; shift 3
cxx="$(command -v x86_64-w64-mingw32-g++-posix)" || { echo "MinGW not found: skipped"; exit 77; }
incs=""
for d in "$@"; do incs="$incs -I$d"; done
cd "$src" || exit 1
files="$( (grep -l -E 'Q_OS_WIN|_WIN32' app/*.cpp vfs/*.cpp jobs/*.cpp panel/*.cpp icons/*.cpp find/*.cpp settings/*.cpp util/*.cpp; ls util/*_win.cpp jobs/Kw_Plans.cpp) | sort -u)"
failed=0
for f in $files; do
    # shellcheck disable=SC2086
    if ! "$cxx" -std=c++20 -fsyntax-only -I. -I"$autogen" $incs \
        -DOW_VERSION="\"$version\"" -DNOMINMAX -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
        -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_CAST_FROM_BYTEARRAY \
        -DQT_USE_QSTRINGBUILDER -DQT_NO_KEYWORDS -D_FILE_OFFSET_BITS=64 "$f"; then
        echo "FAIL: $f"
        failed=$((failed + 1))
    else
        echo "ok: $f"
    fi
done
[ "$failed" -eq 0 ]
