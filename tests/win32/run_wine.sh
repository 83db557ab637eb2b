#!/bin/sh
# Runs the Win32 layer's test program under Wine in a prefix of its own
# inside the build folder; HOME and the XDG folders point there too, so the
# prefix's links to the user's folders never reach the real ones.
#   run_wine.sh <folder with the .exe files> <prefix folder>
# Exit code 77 (skipped) when MinGW or Wine is missing.
exe_dir="$1"
prefix="$2"
if [ ! -f "$exe_dir/test_win32layer.exe" ]; then
    echo "SKIPPED: the Win32 layer test was not built (install g++-mingw-w64-x86-64-posix and re-run cmake)"
    exit 77
fi
wine=$(command -v wine || command -v wine64)
if [ -z "$wine" ]; then
    echo "SKIPPED: wine is not installed (install wine64 and wine)"
    exit 77
fi
home="$prefix-home"
mkdir -p "$home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$exe_dir" || exit 1
"$wine" ./test_win32layer.exe
rc=$?
# The prefix's server would linger for a few seconds; end it now.
wineserver -k 2>/dev/null
exit $rc
