# Shell helpers for the Windows tests that need an X server: a Wine prefix
# of the test's own (a clone of the build's prefix, so that Wine's desktop
# process belongs to this test's display), Windows programs started and
# stopped under it, screenshots and the popup menu found on screen. Builds on
# tests/display/xserver.sh (scratch folder, cleanup, Xorg dummy and
# failures), which it sources; needs bash.
#
# The caller sets W32_BASE_PREFIX (the build's prefix) and calls w32_init NAME.
W32_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$W32_HERE/../display/xserver.sh"

W32_PREFIX=""   # this test's Wine prefix
W32_PIDS=""     # programs started with w32_start

w32_init() {
    xs_need wine wineserver xdotool xwd convert xwininfo xdpyinfo flock python3
    xs_init "win32-$1"
    [ -n "${W32_BASE_PREFIX:-}" ] || xs_die "W32_BASE_PREFIX is not set"
    W32_PREFIX="$(dirname "$W32_BASE_PREFIX")/wine32-clones/$1.$$"
    XS_CLEANUP_HOOK=w32_cleanup
    "$W32_HERE/wine-prefix" "$W32_PREFIX" "$W32_BASE_PREFIX" || xs_die "no Wine prefix"
    export WINEARCH=win32 WINEPREFIX="$W32_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

w32_cleanup() {
    w32_stop_all
    if [ -n "$W32_PREFIX" ]; then
        WINEPREFIX="$W32_PREFIX" wineserver -k 2>/dev/null || true
        WINEPREFIX="$W32_PREFIX" wineserver -w 2>/dev/null || true
        rm -rf "$W32_PREFIX" "$W32_PREFIX.lock"
    fi
}

# w32_start_xvfb WIDTH HEIGHT: Xvfb (with RandR) at depth 24 on a display of
# its own choosing; exports DISPLAY.
w32_start_xvfb() { xs_start_xvfb "${1}x${2}x24"; }

# w32_start VAR PROGRAM [ARGS...]: starts a Windows program in the
# background; its process id goes into VAR, its output into the scratch
# folder.
w32_start() {
    local var=$1
    shift
    wine "$@" >>"$XS_DIR/wine.log" 2>&1 </dev/null &
    local pid=$!
    W32_PIDS="$W32_PIDS $pid"
    printf -v "$var" '%s' "$pid"
}

# w32_wait_exit PID SECONDS: true when the program ended in time; its exit
# code is then in W32_RC.
w32_wait_exit() {
    local end=$((SECONDS + $2))
    while kill -0 "$1" 2>/dev/null; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
    wait "$1" 2>/dev/null
    W32_RC=$?
    return 0
}

w32_stop_all() {
    local pid
    for pid in $W32_PIDS; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    W32_PIDS=""
}

# w32_shot NAME: the whole screen as NAME.png and as NAME.ppm (binary, for
# reading pixels with pixels.py) in the scratch folder. xwd walks the window
# tree, and a window that closes meanwhile (the chooser, a menu) fails it
# with an X error (BadWindow): the capture is taken again, a few times.
w32_shot() {
    local try
    for try in 1 2 3 4 5; do
        xwd -root -silent >"$XS_DIR/$1.xwd" 2>"$XS_DIR/$1.xwd-err" && break
        [ "$try" -lt 5 ] || { cat "$XS_DIR/$1.xwd-err" >&2; return 1; }
        sleep 0.1
    done
    rm -f "$XS_DIR/$1.xwd-err"
    convert "xwd:$XS_DIR/$1.xwd" "$XS_DIR/$1.png" &&
        convert "$XS_DIR/$1.png" -depth 8 "ppm:$XS_DIR/$1.ppm" && rm -f "$XS_DIR/$1.xwd"
}

# w32_pixels COMMAND ARGS...: runs a check of pixels.py.
w32_pixels() { python3 "$W32_HERE/pixels.py" "$@"; }

# w32_ini_value KEY: the value of KEY in the settings file $INI.
w32_ini_value() { tr -d '\r' <"$INI" | awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }'; }

# w32_ini_keys: the keys of the settings file $INI in their order, on one line.
w32_ini_keys() { tr -d '\r' <"$INI" | awk -F= 'NF > 1 { printf "%s%s", sep, $1; sep = " " } END { print "" }'; }

# w32_wait_snow SECONDS: until the snow moves (two screenshots in a row
# differ). Without a window manager, Wine can stand still for a few seconds
# after a dialog or menu closes.
w32_wait_snow() {
    local end=$((SECONDS + $1))
    until w32_shot wait-a; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.2; done
    while :; do
        sleep 0.2
        if w32_shot wait-b; then
            w32_pixels same "$XS_DIR/wait-a.ppm" "$XS_DIR/wait-b.ppm" 2>/dev/null || return 0
            mv "$XS_DIR/wait-b.ppm" "$XS_DIR/wait-a.ppm"
        fi
        [ "$SECONDS" -lt "$end" ] || return 1
    done
}

# w32_check_shot DESCRIPTION NAME COMMAND...: screenshots as NAME until
# COMMAND (a check of the shot, e.g. w32_pixels ... "$XS_DIR/NAME.ppm") holds,
# for at most 20 s, then checks it as DESCRIPTION on the last shot. Under
# load the program may show a choice a while after the dialog that made it
# closed.
w32_check_shot() {
    local what=$1 name=$2 end=$((SECONDS + 20))
    shift 2
    until w32_shot "$name" && "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.3
    done
    check "$what" "$@"
}

# w32_menu_shot NAME [MARKED GREY]: the open popup menu's screenshot as
# NAME, once pixels.py finds its captions drawn (as MARKED and GREY say, its
# defaults if not given), within 10 s; leaves its geometry in MW MH MX MY and
# the captions' rows in ITEMS. Under load the menu maps before it paints.
w32_menu_shot() {
    local name=$1 end=$((SECONDS + 10))
    shift
    while :; do
        if read -r MW MH MX MY <<<"$(menu_geometry 2>/dev/null)" && [ -n "$MY" ] && w32_shot "$name" &&
            ITEMS=$(w32_pixels menu "$XS_DIR/$name.ppm" "$MX" "$MY" "$MW" "$MH" "$@" 2>/dev/null); then
            return 0
        fi
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.3
    done
    # Once more, for pixels.py's word on what is wrong.
    [ -n "${MY:-}" ] && ITEMS=$(w32_pixels menu "$XS_DIR/$name.ppm" "$MX" "$MY" "$MW" "$MH" "$@")
}
