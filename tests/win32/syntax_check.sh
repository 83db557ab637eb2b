#!/bin/sh
# Compiles every library source as Windows code (syntax only), with the
# MinGW cross compiler against this machine's Qt headers: where the Qt kit
# for Windows is missing and the real Windows build cannot run, this still
# catches what would not compile there. Several sources at a time.
# Usage: syntax_check.sh SOURCE_DIR AUTOGEN_INCLUDE_DIR VERSION QT_INCLUDE_DIR...
src="$1"; autogen="$2"; version="$3"; shift 3
cxx="$(command -v x86_64-w64-mingw32-g++-posix)" || { echo "MinGW not found: skipped"; exit 77; }
incs=""
for d in "$@"; do incs="$incs -I$d"; done
cd "$src" || exit 1
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
ls app/*.cpp vfs/*.cpp jobs/*.cpp panel/*.cpp icons/*.cpp find/*.cpp settings/*.cpp util/*.cpp util/win32/*.cpp \
    | grep -v -e '^app/main\.cpp$' -e '_main\.cpp$' \
    | xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} sh -c '
        # shellcheck disable=SC2086
        if "$0" -std=c++20 -fsyntax-only -I. -I"$1" $2 \
            -DOW_VERSION="\"$3\"" -DNOMINMAX -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
            -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_CAST_FROM_BYTEARRAY \
            -DQT_USE_QSTRINGBUILDER -DQT_NO_KEYWORDS -D_FILE_OFFSET_BITS=64 "{}" 2>&1; then
            echo "ok: {}"
        else
            echo "FAIL: {}"
        fi' "$cxx" "$autogen" "$incs" "$version" >"$out"
cat "$out"
failed=$(grep -c '^FAIL: ' "$out")
echo "$(grep -c '^ok: ' "$out") sources compile as Windows code, $failed do not"
[ "$failed" -eq 0 ]
