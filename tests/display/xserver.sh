# Shell helpers for the display tests: a real Xorg server on the dummy video
# driver (or Xvfb, with or without RandR), started and stopped by the test
# itself. Sourced by the test scripts; needs bash. FLURN_TEST_KEEP=1 keeps the
# scratch folder (screenshots, logs) for a look afterwards.
#
# The dummy screen starts at 1024x768 at 66 Hz. Besides the modes the server
# adds on its own, the Monitor section brings 1024x768 at 66 and 75 Hz and
# 640x480 at 60, 72 and 75 Hz, each timing unlike any built-in one. The
# server lists the 66 Hz entry first and a 60 Hz one last, so a restore that
# took the last listed entry of the mode in force would change the rate.

XS_DIR=""       # scratch folder of this test
XS_PID=""       # the server's process id
XS_DISPLAY=""   # ":N" of the running server
XS_FAILED=0

xs_log() { printf '%s\n' "$*" >&2; }
xs_fail() {
    XS_FAILED=1
    printf 'FAIL: %s\n' "$*" >&2
}
# Ends the test now.
xs_die() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}
xs_skip() {
    printf 'SKIP: %s\n' "$*" >&2
    exit 77
}
# check "what" command...: runs the command, records a failure when it fails.
check() {
    local what=$1
    shift
    if "$@"; then xs_log "ok: $what"; else xs_fail "$what"; fi
}

xs_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || xs_skip "$tool is not installed"
    done
}

# xs_init NAME: makes the scratch folder and arranges the cleanup.
xs_init() {
    XS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/flurn-$1.XXXXXX") || xs_die "no scratch folder"
    trap xs_cleanup EXIT
    trap 'exit 1' INT TERM HUP
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
    # Whatever the caller's locale: Wine takes the encoding of Unix file
    # names from it (Japanese names need UTF-8), and Qt warns under "C".
    export LC_ALL=C.UTF-8
    # No session bus, so that Qt starts none through dbus-launch, which would
    # stay on as another client of the test's X server.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XS_DIR/no-session-bus"
    export XDG_RUNTIME_DIR="$XS_DIR/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    export QT_QPA_PLATFORM=xcb
    export QT_STYLE_OVERRIDE=Fusion
    unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR
}

xs_cleanup() {
    local rc=$?
    if [ -n "${XS_CLEANUP_HOOK:-}" ]; then "$XS_CLEANUP_HOOK" || true; fi
    xs_stop
    if [ "$rc" -ne 0 ] && [ -n "$XS_DIR" ] && [ -f "$XS_DIR/server.log" ]; then
        xs_log "---- server log (tail)"
        tail -n 25 "$XS_DIR/server.log" >&2 || true
    fi
    if [ -n "${FLURN_TEST_KEEP:-}" ]; then
        xs_log "scratch folder kept: $XS_DIR"
    elif [ -n "$XS_DIR" ]; then
        rm -rf "$XS_DIR"
    fi
    exit "$rc"
}

# xs_write_dummy_config DEPTH FILE
xs_write_dummy_config() {
    cat >"$2" <<EOF
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AllowEmptyInput" "true"
    Option "DontVTSwitch" "true"
    Option "BlankTime" "0"
    Option "StandbyTime" "0"
    Option "SuspendTime" "0"
    Option "OffTime" "0"
EndSection

Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 32768
EndSection

Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "1024x768_66" 70.400 1024 1048 1184 1328 768 771 777 803 -hsync -vsync
    Modeline "1024x768_75" 80.000 1024 1040 1136 1328 768 769 772 803 +hsync +vsync
    Modeline "640x480_60" 25.200 640 656 752 800 480 490 492 525 -hsync -vsync
    Modeline "640x480_72" 31.500 640 664 704 840 480 489 492 520 -hsync -vsync
    Modeline "640x480_75" 32.000 640 656 720 848 480 481 484 503 -hsync -vsync
EndSection

Section "Screen"
    Identifier "screen"
    Device "card"
    Monitor "monitor"
    DefaultDepth $1
    SubSection "Display"
        Depth $1
        Modes "1024x768_66" "1024x768_75" "640x480_60" "640x480_72" "640x480_75"
        Virtual 1024 768
    EndSubSection
EndSection
EOF
}

# Waits until the server answers, at most 10 s.
xs_wait_ready() {
    local i
    for i in $(seq 1 100); do
        if ! kill -0 "$XS_PID" 2>/dev/null; then return 1; fi
        if xdpyinfo -display "$XS_DISPLAY" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# Reads the display number the server chose (-displayfd), at most 10 s.
xs_read_displayfd() {
    local i n
    for i in $(seq 1 100); do
        n=$(head -n 1 "$XS_DIR/displayfd" 2>/dev/null || true)
        if [ -n "$n" ]; then
            XS_DISPLAY=":$n"
            return 0
        fi
        kill -0 "$XS_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# xs_start_dummy DEPTH: Xorg on the dummy driver, on a display number of its
# own choosing; exports DISPLAY.
xs_start_dummy() {
    [ "$(id -u)" -eq 0 ] || xs_skip "Xorg with the dummy driver needs root"
    xs_need Xorg xrandr xdpyinfo
    local driver
    driver=$(ls /usr/lib/xorg/modules/drivers/dummy_drv.so /usr/lib/*/xorg/modules/drivers/dummy_drv.so 2>/dev/null | head -n 1)
    [ -n "$driver" ] || xs_skip "the Xorg dummy video driver is not installed"
    mkdir -p "$XS_DIR/xorg.conf.d"
    echo "# nothing here: the server reads its whole configuration from -config" >"$XS_DIR/xorg.conf.d/00-none.conf"
    xs_write_dummy_config "$1" "$XS_DIR/xorg.conf"
    : >"$XS_DIR/displayfd"
    Xorg -displayfd 3 -config "$XS_DIR/xorg.conf" -configdir "$XS_DIR/xorg.conf.d" -noreset -nolisten tcp \
        -logfile "$XS_DIR/server.log" 3>"$XS_DIR/displayfd" >"$XS_DIR/server.out" 2>&1 </dev/null &
    XS_PID=$!
    xs_read_displayfd || xs_die "Xorg did not start (see its log)"
    xs_wait_ready || xs_die "Xorg on $XS_DISPLAY does not answer"
    export DISPLAY="$XS_DISPLAY"
    xs_log "Xorg dummy at depth $1 on $DISPLAY"
}

# xs_start_xvfb WxHxDEPTH [ARGS...]: Xvfb with that screen (and any further
# server arguments) on a display of its own choosing; exports DISPLAY.
# -noreset, as for Xorg: without it the server resets whenever its last
# client leaves, and the tests' own short clients (xdpyinfo, xrandr, xdotool)
# leave it all the time. A connection that arrives in the same round as such
# a leave is dropped by the reset, and a program started then cannot open
# the display at all.
xs_start_xvfb() {
    xs_need Xvfb xdpyinfo
    local screen=$1
    shift
    : >"$XS_DIR/displayfd"
    Xvfb -displayfd 3 -screen 0 "$screen" "$@" -nolisten tcp -noreset 3>"$XS_DIR/displayfd" \
        >"$XS_DIR/server.log" 2>&1 </dev/null &
    XS_PID=$!
    xs_read_displayfd || xs_die "Xvfb did not start"
    xs_wait_ready || xs_die "Xvfb on $XS_DISPLAY does not answer"
    export DISPLAY="$XS_DISPLAY"
    xs_log "Xvfb $screen $* on $DISPLAY"
}

# xs_start_xvfb_without_randr: an X server that lacks the RandR extension.
xs_start_xvfb_without_randr() { xs_start_xvfb 800x600x24 -extension RANDR; }

xs_stop() {
    if [ -n "$XS_PID" ] && kill -0 "$XS_PID" 2>/dev/null; then
        kill -TERM "$XS_PID" 2>/dev/null || true
        local i
        for i in $(seq 1 50); do
            kill -0 "$XS_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$XS_PID" 2>/dev/null || true
        wait "$XS_PID" 2>/dev/null || true
    fi
    XS_PID=""
    unset DISPLAY
}

# The first connected output's modes as xrandr lists them, one a line:
# "ID WIDTH HEIGHT RATE MARK", RATE with two decimals, MARK "*" on the mode
# in force and "-" elsewhere.
xs_modes() {
    xrandr --verbose | awk '
/^[^ \t]/ {
    out = ($2 == "connected" && !seen)
    if (out) { seen = 1; cur = $0; sub(/^[^(]*\(/, "", cur); sub(/\).*/, "", cur) }
    next
}
!out { next }
/^  [^ ]/ { id = $2; gsub(/[()]/, "", id); next }
/^ +h: +width/ { w = $3; next }
/^ +v: +height/ { r = $NF; sub(/Hz$/, "", r); print id, w, $3, r, (id == cur ? "*" : "-") }'
}

# "WIDTH HEIGHT RATE" of the mode in force on the first connected output.
xs_current() { xs_modes | awk '$5 == "*" { print $2, $3, $4 }'; }

# The root window's size, "WIDTH HEIGHT".
xs_root_size() { xdpyinfo | awk '/dimensions:/ { split($2, a, "x"); print a[1], a[2] }'; }

# A rate with decimals rounded to whole Hz.
xs_round() { awk -v r="$1" 'BEGIN { printf "%d\n", r + 0.5 }'; }

# ---- windows on the server, for the tests that drive a program on it

# until_ok SECONDS command...: retries the command every 0.1 s.
until_ok() {
    local end=$((SECONDS + $1))
    shift
    while ! "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# Viewable top-level windows that show something, one a line: "ID W H X Y".
# Input-only windows do not count: Wine maps one over the whole screen while
# it confines the pointer to a full-screen window.
visible_windows() {
    local id
    for id in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
            /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State:/ { m = $NF } /Class:/ { c = $NF }
            END { if (m == "IsViewable" && c == "InputOutput") print id, w, h, x, y }'
    done
}

# A viewable window at (0, 0) that covers the whole screen.
main_window_shown() {
    local root
    root=$(xs_root_size)
    visible_windows | awk -v w="${root% *}" -v h="${root#* }" '$4 == 0 && $5 == 0 && $2 >= w && $3 >= h { ok = 1 } END { exit !ok }'
}

# The popup menu: the one viewable window smaller than the screen. Prints "W H X Y".
menu_geometry() {
    local root
    root=$(xs_root_size)
    visible_windows | awk -v w="${root% *}" -v h="${root#* }" '$2 < w && $3 < h && $2 > 20 && $3 > 20 { print $2, $3, $4, $5; n++ } END { exit n != 1 }'
}
