#!/bin/sh
# Starts the Windows build of the program under Wine in a virtual X server
# (Xvfb with openbox), with a Wine prefix of its own and HOME beside it, on
# a folder of non-ASCII names and a photograph with an EXIF thumbnail, and
# the stand-in Cygwin tools of the build. Prints the display and the
# program's process; "screenshot NAME" takes a picture of the screen,
# "status" tells how the program ended, and "stop" ends the program, the X
# server and the prefix's server.
#   run_program.sh start WINDOWS_BUILD OUT_DIR [PICTURE.jpg]
#   run_program.sh screenshot OUT_DIR NAME
#   run_program.sh close OUT_DIR       (closes its windows, as a user does)
#   run_program.sh status OUT_DIR      (the exit status once it ended)
#   run_program.sh check WINDOWS_BUILD OUT_DIR   (all of it: start, window, close, status 0)
#   run_program.sh stop OUT_DIR
set -eu
cmd="$1"; shift
case "$cmd" in
start)
    build="$(cd "$1" && pwd)"; out="$2"; picture="${3:-}"
    mkdir -p "$out"
    out="$(cd "$out" && pwd)"
    # The X server picks a free display and tells it.
    rm -f "$out/display.num"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display.num" >"$out/xvfb.log" 2>&1 &
    echo $! >"$out/xvfb.pid"
    for _ in $(seq 50); do [ -s "$out/display.num" ] && break; sleep 0.1; done
    display=":$(cat "$out/display.num")"
    DISPLAY="$display" openbox >"$out/openbox.log" 2>&1 &
    echo $! >"$out/openbox.pid"
    echo "$display" >"$out/display"
    home="$out/home"
    mkdir -p "$home/run" && chmod 700 "$home/run"
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
    export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$display"
    [ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init >/dev/null 2>&1; wineserver -w; }
    # The folders the panels open: names with accents, another script and
    # an emoji, a photograph, and an empty destination.
    files="$out/files"
    mkdir -p "$files/日本語" "$out/dest"
    printf 'plain text\n' >"$files/café über.txt"
    [ -n "$picture" ] && cp "$picture" "$files/photo 📷.jpg"
    # The program runs from another folder than its own: it finds its data
    # files and the stand-in tools (src/cygwin/bin) beside itself.
    cd "$out"
    rm -f "$out/program.status"
    left="$(winepath -w "$files")"; right="$(winepath -w "$out/dest")"
    ( wine "$build/ostrel_wendrel.exe" "$left" "$right" >"$out/program.log" 2>&1; echo $? >"$out/program.status" ) &
    echo $! >"$out/program.pid"
    echo "display $display, program $(cat "$out/program.pid")" ;;
close)
    # Closes the program's windows as the window manager's close does
    # (taskkill without /f sends them WM_CLOSE).
    out="$1"
    WINEPREFIX="$out/wineprefix" WINEDEBUG=-all DISPLAY="$(cat "$out/display")" HOME="$out/home" \
        wine taskkill /im ostrel_wendrel.exe >/dev/null 2>&1 ;;
check)
    # The whole round for the test suite: starts the program, waits for its
    # main window, closes it, and ends with the program's exit status.
    build="$1"; out="$2"
    if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null || ! command -v xwininfo >/dev/null; then
        echo "SKIPPED: Xvfb, openbox or xwininfo is missing (xvfb, openbox, x11-utils)"; exit 77
    fi
    sh "$0" start "$build" "$out"
    shown=""
    for _ in $(seq 120); do
        if DISPLAY="$(cat "$out/display")" xwininfo -root -tree 2>/dev/null | grep -q '"Ostrel Wendrel"'; then
            shown=yes; break
        fi
        sleep 0.5
    done
    [ -n "$shown" ] && echo "the main window is shown" || echo "no main window within a minute"
    sh "$0" close "$out"
    for _ in $(seq 60); do [ -f "$out/program.status" ] && break; sleep 0.5; done
    status="$(cat "$out/program.status" 2>/dev/null || echo "none: still running")"
    sh "$0" stop "$out"
    # A prefix takes 700 MB; the next round makes a new one in seconds.
    rm -rf "$out/wineprefix" "$out/home"
    echo "exit status after the window closed: $status"
    [ -n "$shown" ] && [ "$status" = 0 ] ;;
status)
    # The program's exit status once it has ended.
    out="$1"
    cat "$out/program.status" 2>/dev/null || { echo "still running"; exit 1; } ;;
screenshot)
    out="$1"; name="$2"
    DISPLAY="$(cat "$out/display")" import -window root "$out/$name.png"
    echo "$out/$name.png" ;;
stop)
    out="$1"
    WINEPREFIX="$out/wineprefix" wineserver -k 2>/dev/null || true
    for p in program openbox xvfb; do
        [ -f "$out/$p.pid" ] && kill "$(cat "$out/$p.pid")" 2>/dev/null || true
        rm -f "$out/$p.pid"
    done ;;
*)
    echo "usage: $0 start|screenshot|stop ..." >&2; exit 2 ;;
esac
