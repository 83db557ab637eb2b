#!/bin/sh
# Runs a program of the Windows build under Wine, in the build's own Wine
# prefix, with HOME and the XDG folders beside it, so the prefix's links to
# the user's folders never reach the real ones. The program's settings
# (the registry key) and data folder are removed first: every run starts as
# a first run, as every test on Linux does with its private HOME.
#   wine_test.sh PREFIX PROGRAM_FOLDER PROGRAM.exe [ARGUMENTS...]
# No X display is used (the tests run offscreen). A Qt Test program's report
# is shown from a file. The Qt libraries and plugins are taken from the
# program folder of the build (the deploy step puts them there).
prefix="$1"; bindir="$(cd "$2" && pwd)"; shift 2
wine=$(command -v wine || command -v wine64)
if [ -z "$wine" ]; then
    echo "SKIPPED: wine is not installed (install wine64 and wine)"
    exit 77
fi
home="$prefix-home"
mkdir -p "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [ ! -f "$prefix/system.reg" ]; then
    echo "creating the Wine prefix $prefix (once, about a minute)"
    "$wine" wineboot --init >/dev/null 2>&1
    wineserver -w
fi
WINEPATH="$(winepath -w "$bindir" 2>/dev/null)"
# Wine hands the Unix QT_* variables (meant for the host's Qt) to no Windows
# program; those named WINEQT_* reach it as QT_*.
export WINEPATH WINEQT_PLUGIN_PATH="$WINEPATH"
[ -n "${QT_QPA_PLATFORM:-}" ] && export WINEQT_QPA_PLATFORM="$QT_QPA_PLATFORM"
"$wine" reg delete 'HKCU\Software\Ostrel' /f >/dev/null 2>&1
rm -rf "$prefix"/drive_c/users/*/AppData/Roaming/Ostrel
case "$(basename "$1")" in
    tst_*.exe)
        # A Qt Test program's report, written to a file: Wine may leave the
        # redirected standard output of a console program empty.
        report="$home/report-$$.txt"
        rm -f "$report"
        program="$1"; shift
        "$wine" "$program" "$@" -o "$(winepath -w "$report")",txt
        rc=$?
        cat "$report" 2>/dev/null || echo "(the test wrote no report)"
        rm -f "$report"
        exit $rc ;;
esac
"$wine" "$@"
