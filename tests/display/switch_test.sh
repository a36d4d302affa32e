#!/bin/bash
# The program switching a real screen to 640x480 at 16 bits and back, driven
# as a user drives it: a right click opens the popup menu, the keyboard
# picks "640x480 16BitColor", any key quits. Runs on Xorg with the dummy
# video driver (or on Xvfb, where there is nothing to switch to); xrandr,
# screenshots and the settings file say what happened.
#
#   switch_test.sh FLURN depth16|depth24|xvfb|norandr
#
# depth16  switch on, off (the mode and rate in force come back), on again,
#          quit while switched (the display is restored and DISP=1 saved);
#          the next start switches again at once.
# depth24  the same on a screen that stays at 24 bits, over a picture of
#          smooth gradients: while switched every pixel on screen is a
#          16-bit colour, and full colours come back with the mode.
# xvfb     Xvfb, whose RandR lists only the mode of its screen: DISP=1 at
#          start fails and saves DISP=0; choosing the item changes nothing
#          and greys it out.
# norandr  the same on Xvfb without RandR.
set -u
FLURN=$1
CASE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/xserver.sh"

xs_need xdotool xwd convert identify xwininfo python3
xs_init "switch-$CASE"

APP_DIR="$XS_DIR/app"
INI="$APP_DIR/flurn.ini"
APP_PID=""
# Popup menu entries that the keyboard passes over: the Down presses from
# the opened menu to "640x480 16BitColor". Separators and greyed items are
# skipped (Fusion style); with no picture "画像ファイル無し" is grey, so the
# selectable items above it are the open item, three snow levels and the
# blizzard.
DOWNS_TO_DISP=6

mkdir -p "$APP_DIR"
cp "$FLURN" "$APP_DIR/flurn" || xs_die "cannot copy the program"

stop_app() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
        kill -KILL "$APP_PID" 2>/dev/null
        wait "$APP_PID" 2>/dev/null
    fi
    APP_PID=""
}
XS_CLEANUP_HOOK=stop_app

menu_closed() { ! menu_geometry >/dev/null; }

shot() { xwd -root -silent >"$XS_DIR/$1.xwd" && convert "xwd:$XS_DIR/$1.xwd" "$XS_DIR/$1.png"; }

# scene_ok NAME W H: screenshot NAME is W x H and shows the snow scene over
# all of it: no pixel darker than the flakes' rims (the bare root window is
# black) and flake rims (blue above red) somewhere.
scene_ok() {
    local f="$XS_DIR/$1.png" size minimum bluish
    size=$(identify -format '%w %h' "$f") || return 1
    [ "$size" = "$2 $3" ] || { xs_log "$1: screenshot is $size, want $2 $3"; return 1; }
    minimum=$(convert "$f" -format '%[fx:minima]' info:)
    # The blue channel minus the red one, counted where it exceeds 5 %.
    bluish=$(convert "$f" -separate -delete 1 -compose MinusDst -composite -threshold 5% -format '%[fx:round(mean*w*h)]' info:)
    awk -v m="$minimum" -v b="$bluish" -v n="$1" 'BEGIN {
        if (m < 0.6) { printf "%s: darkest channel %.3f, the scene does not cover the screen\n", n, m > "/dev/stderr"; exit 1 }
        if (b < 20) { printf "%s: %d flake pixels, want some\n", n, b > "/dev/stderr"; exit 1 }
        exit 0 }'
}
# A scene check that allows the program a moment to repaint after a switch.
scene_now() { shot "$1" && scene_ok "$1" "$2" "$3"; }
scene_settles() { until_ok 5 scene_now "$@"; }

# The wait for the window is over: it is shown, or the program has ended.
shown_or_ended() { main_window_shown || ! kill -0 "$APP_PID" 2>/dev/null; }

start_app() {
    (cd "$APP_DIR" && exec ./flurn >>"$XS_DIR/flurn.log" 2>&1 </dev/null) &
    APP_PID=$!
    xdotool mousemove 320 240
    until_ok 20 shown_or_ended
    main_window_shown 2>/dev/null && return 0
    if kill -0 "$APP_PID" 2>/dev/null; then
        xs_fail "the window did not appear"
    else
        wait "$APP_PID"
        xs_fail "the program ended with status $? before its window appeared"
        APP_PID=""
    fi
    [ -s "$XS_DIR/flurn.log" ] && tail -n 20 "$XS_DIR/flurn.log" >&2
    return 1
}

open_menu() {
    xdotool mousemove "$1" "$2" click 3
    until_ok 10 menu_geometry >/dev/null || { xs_fail "the popup menu did not open"; return 1; }
    sleep 0.3  # let it paint
}

choose_disp() {
    local i
    for i in $(seq 1 "$DOWNS_TO_DISP"); do xdotool key Down; done
    xdotool key Return
    until_ok 10 menu_closed || xs_fail "the popup menu did not close"
}

quit_by_key() {
    xdotool key q
    local end=$((SECONDS + 15))
    while kill -0 "$APP_PID" 2>/dev/null; do
        [ "$SECONDS" -lt "$end" ] || { xs_fail "the program did not end on a key"; stop_app; return 1; }
        sleep 0.1
    done
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" -eq 0 ] || xs_fail "the program ended with status $rc"
}

ini_value() { sed -n "s/^$1=//p" "$INI" | tr -d '\r' | tail -n 1; }
ini_is() { [ -f "$INI" ] && [ "$(ini_value "$1")" = "$2" ]; }
ini_has_all_keys() {
    local k
    for k in FILE DISP HAIKEI FLURN FUBUKI; do grep -q "^$k=" "$INI" || { xs_log "no $k in the settings"; return 1; }; done
}

current_is() { [ "$(xs_current)" = "$1" ]; }
held_colours() { python3 "$HERE/colours.py" held "$XS_DIR/$1.png"; }
full_colours() { python3 "$HERE/colours.py" full "$XS_DIR/$1.png"; }
# colours_settle held|full NAME: a screenshot soon shows those colours.
colours_now() { shot "$2" && "$1_colours" "$2"; }
colours_settle() { until_ok 5 colours_now "$@"; }
# The program's window is exactly W x H at the top left corner.
window_is() { visible_windows | awk -v w="$1" -v h="$2" '$2 == w && $3 == h && $4 == 0 && $5 == 0 { ok = 1 } END { exit !ok }'; }
# scene_with_picture_ok NAME W H: screenshot NAME is W x H and shows flakes
# (blue above red: the gradient picture has no blue).
scene_with_picture_ok() {
    local f="$XS_DIR/$1.png" size bluish
    size=$(identify -format '%w %h' "$f") || return 1
    [ "$size" = "$2 $3" ] || { xs_log "$1: screenshot is $size, want $2 $3"; return 1; }
    bluish=$(convert "$f" -separate -delete 1 -compose MinusDst -composite -threshold 5% -format '%[fx:round(mean*w*h)]' info:)
    [ "$bluish" -ge 20 ] || { xs_log "$1: $bluish flake pixels, want some"; return 1; }
}
root_is() { [ "$(xs_root_size)" = "$1" ]; }
current_id() { xs_modes | awk '$5 == "*" { print $1 }'; }
last_entry() { xs_modes | awk -v w="$1" -v h="$2" '$2 == w && $3 == h { id = $1 } END { print id }'; }
current_size_is() { [ "$(xs_current | cut -d' ' -f1,2)" = "$1" ]; }

# flakes_in NAME W H X Y: flake rims in that part of screenshot NAME.
flakes_in() {
    local n
    n=$(convert "$XS_DIR/$1.png" -crop "$2x$3+$4+$5" +repage -separate -delete 1 -compose MinusDst -composite \
        -threshold 5% -format '%[fx:round(mean*w*h)]' info:) || return 1
    [ "$n" -ge 5 ]
}
# Flakes show, within a few seconds, in the part of the screen right of x or below y.
flakes_beyond() { shot beyond && { flakes_in beyond 4096 4096 "$1" 0 || flakes_in beyond 4096 4096 0 "$2"; }; }

kill_app() {
    kill -KILL "$APP_PID"
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
}
RECORD="$XDG_RUNTIME_DIR/flurn-display-mode"

# grey_band BEFORE AFTER W H X Y: the menu (W x H at X, Y) differs between
# the two screenshots in one narrow band, near the middle of the menu, that
# got lighter: the item's caption turned grey, nothing else changed.
grey_band() {
    local a="$XS_DIR/$1-menu.png" b="$XS_DIR/$2-menu.png" box
    convert "$XS_DIR/$1.png" -crop "$3x$4+$5+$6" +repage "$a" || return 1
    convert "$XS_DIR/$2.png" -crop "$3x$4+$5+$6" +repage "$b" || return 1
    box=$(convert "$a" "$b" -compose difference -composite -threshold 1% -format '%@' info:) || return 1
    xs_log "changed part of the menu: $box (menu ${3}x$4)"
    local bw bh bx by
    IFS='x+' read -r bw bh bx by <<<"$box"
    [ -n "$by" ] && [ "$bw" -gt 0 ] && [ "$bh" -gt 0 ] && [ "$bh" -le 30 ] || { xs_log "not one item's band"; return 1; }
    # Entry 10 of 16 (11 items, 5 separators) lies a little below the middle.
    awk -v y="$by" -v h="$bh" -v mh="$4" 'BEGIN { c = (y + h / 2) / mh; exit !(c > 0.45 && c < 0.72) }' ||
        { xs_log "the band is not where the display item is"; return 1; }
    local before after
    before=$(convert "$a" -crop "${bw}x$bh+$bx+$by" -format '%[fx:mean]' info:)
    after=$(convert "$b" -crop "${bw}x$bh+$bx+$by" -format '%[fx:mean]' info:)
    awk -v p="$before" -v q="$after" 'BEGIN { exit !(q > p) }' || { xs_log "the band did not get lighter"; return 1; }
}

case "$CASE" in
# kill    killed while switched (SIGKILL): the screen stays at 640x480, and
#         the next start puts the user's mode back first, from the record
#         in the runtime folder (with DISP=1 it then switches again and
#         returns to the user's mode at exit). A stale or garbage record
#         changes nothing. kill24: the same on a depth-24 screen, where the
#         16-bit mode is the program's own emulation.
# gone    the X server dies while the program is switched to 640x480: the
#         program still writes its settings (DISP=1) and ends with status 0
#         within 2 s; nothing of the screen is left to restore.
# resize  someone else sets the screen from 800x600 to 1024x768 and back
#         and forth under the running program: the window and the scene
#         follow.
kill|kill24)
    if [ "$CASE" = kill24 ]; then xs_start_dummy 24; else xs_start_dummy 16; fi
    ORIGINAL="1024 768 66.02"
    printf '[MAIN]\nFILE=\nDISP=1\nHAIKEI=0\nFLURN=2\nFUBUKI=0\n' >"$INI"
    start_app || exit 1
    check "the start switched to 640x480" until_ok 10 current_size_is "640 480"
    check "the mode to return to is on record" [ -f "$RECORD" ]
    cp "$RECORD" "$XS_DIR/old-record" 2>/dev/null
    kill_app
    check "the kill left the screen at 640x480" current_size_is "640 480"

    start_app || exit 1
    check "the next start (DISP=1) comes up switched" until_ok 10 current_size_is "640 480"
    check "its scene covers the screen" scene_settles kill-restart 640 480
    quit_by_key
    check "quitting returned to the user's mode, not the one the kill left" current_is "$ORIGINAL"
    check "the record is gone" [ ! -e "$RECORD" ]
    check "DISP=1 is saved" ini_is DISP 1

    start_app || exit 1
    check "switched again" until_ok 10 current_size_is "640 480"
    kill_app
    printf '[MAIN]\nFILE=\nDISP=0\nHAIKEI=0\nFLURN=2\nFUBUKI=0\n' >"$INI"
    start_app || exit 1
    check "a start with DISP=0 after the kill brings back the user's mode" current_is "$ORIGINAL"
    check "the screen is 1024x768 again" root_is "1024 768"
    check "the record is gone" [ ! -e "$RECORD" ]
    check "the scene covers the 1024x768 screen" scene_settles kill-disp0 1024 768
    quit_by_key
    check "the display is still the user's" current_is "$ORIGINAL"
    check "DISP=0 is saved" ini_is DISP 0

    # The user sets 640x480 at another rate than the killed run did; a stale
    # record of that run, and then a garbage one, must not undo it.
    KILLED_RATE=$(xs_modes | awk -v id="$(last_entry 640 480)" '$1 == id { printf "%d", $4 + 0.5 }')
    USER640=$(xs_modes | awk -v r="$KILLED_RATE" '$2 == 640 && $3 == 480 && int($4 + 0.5) != r { print $1; exit }')
    xrandr --output "$(xrandr | awk '$2 == "connected" { print $1; exit }')" --mode "$USER640"
    check "the user's 640x480 is in force" until_ok 5 current_size_is "640 480"
    USER_MODE=$(xs_current)
    for what in stale garbage; do
        if [ "$what" = stale ]; then cp "$XS_DIR/old-record" "$RECORD"; else head -c 432 /dev/urandom >"$RECORD"; fi
        start_app || exit 1
        sleep 1
        check "a $what record leaves the user's 640x480 alone" current_is "$USER_MODE"
        [ "$what" = garbage ] || check "the stale record is dropped" [ ! -e "$RECORD" ]
        quit_by_key
        check "... also at exit" current_is "$USER_MODE"
    done
    ;;
gone)
    xs_start_dummy 16
    printf '[MAIN]\nFILE=\nDISP=1\nHAIKEI=0\nFLURN=2\nFUBUKI=0\n' >"$INI"
    start_app || exit 1
    check "the start switched to 640x480" until_ok 10 current_size_is "640 480"
    rm -f "$INI"
    kill -KILL "$XS_PID"
    end=$((SECONDS + 2))
    while kill -0 "$APP_PID" 2>/dev/null && [ "$SECONDS" -le "$end" ]; do sleep 0.05; done
    if kill -0 "$APP_PID" 2>/dev/null; then
        xs_fail "the program still runs 2 s after its X server died"
    else
        wait "$APP_PID"
        rc=$?
        APP_PID=""
        check "the program ended with status 0 (it was $rc)" [ "$rc" -eq 0 ]
        check "it wrote every key" ini_has_all_keys
        check "DISP=1 is saved" ini_is DISP 1
    fi
    ;;
resize)
    xs_start_dummy 24
    xrandr -s 800x600
    check "the screen starts at 800x600" until_ok 5 root_is "800 600"
    start_app || exit 1
    check "the window covers the 800x600 screen" until_ok 10 window_is 800 600
    for size in 1024x768 800x600 1024x768; do
        w=${size%x*} h=${size#*x}
        xrandr -s "$size"
        check "the screen is $size" until_ok 5 root_is "$w $h"
        check "the window follows to $size" until_ok 10 window_is "$w" "$h"
        check "the scene covers the $size screen" scene_settles "resized-$size" "$w" "$h"
        if [ "$w" -eq 1024 ]; then check "snow falls beyond the 800x600 corner" until_ok 10 flakes_beyond 800 600; fi
    done
    quit_by_key
    check "the program left the size as the user set it" root_is "1024 768"
    ;;
depth16)
    xs_start_dummy 16
    ORIGINAL="1024 768 66.02"
    check "the dummy screen starts at $ORIGINAL" current_is "$ORIGINAL"
    check "the last listed 1024x768 entry runs at another rate" \
        [ "$(xs_modes | awk '$2 == 1024 && $3 == 768 { r = $4 } END { print r }')" != 66.02 ]
    LAST640=$(last_entry 640 480)

    start_app || exit 1
    check "first start leaves the display alone" current_is "$ORIGINAL"
    open_menu 200 150 && choose_disp
    check "the display switched to 640x480" until_ok 10 current_size_is "640 480"
    check "the last listed 640x480 entry was taken" [ "$(current_id)" = "$LAST640" ]
    check "the screen is 640x480" root_is "640 480"
    check "the scene covers the 640x480 screen" scene_settles on 640 480

    open_menu 100 100 && choose_disp
    check "choosing it again restores 1024x768" until_ok 10 current_size_is "1024 768"
    check "... at the rate that was in force" current_is "$ORIGINAL"
    check "the screen is 1024x768 again" root_is "1024 768"
    check "the scene covers the 1024x768 screen" scene_settles off 1024 768

    open_menu 200 150 && choose_disp
    check "switched on again" until_ok 10 current_size_is "640 480"
    quit_by_key
    check "quitting restored the display mode and rate" current_is "$ORIGINAL"
    check "quitting restored the screen size" root_is "1024 768"
    check "the settings file beside the program holds DISP=1" ini_is DISP 1
    check "the settings file holds all five keys" ini_has_all_keys

    start_app || exit 1
    check "the next start comes up switched" current_size_is "640 480"
    check "its screen is 640x480" root_is "640 480"
    check "its scene covers the screen" scene_settles restart 640 480
    quit_by_key
    check "quitting again restored the display" current_is "$ORIGINAL"
    check "DISP=1 is saved again" ini_is DISP 1
    ;;
depth24)
    xs_start_dummy 24
    ORIGINAL="1024 768 66.02"
    LAST640=$(last_entry 640 480)
    python3 "$HERE/colours.py" gradient "$APP_DIR/gradient.bmp" || xs_die "cannot write the gradient picture"
    printf '[MAIN]\nFILE=%s\nDISP=0\nHAIKEI=0\nFLURN=1\nFUBUKI=0\n' "$APP_DIR/gradient.bmp" >"$INI"
    # With a picture, "画像ファイル無し" can be chosen too.
    DOWNS_TO_DISP=7

    start_app || exit 1
    check "first start leaves the display alone" current_is "$ORIGINAL"
    check "the gradient shows in full colours" colours_settle full start
    open_menu 200 150 && choose_disp
    check "the display switched to 640x480" until_ok 10 current_size_is "640 480"
    check "the last listed 640x480 entry was taken" [ "$(current_id)" = "$LAST640" ]
    check "the screen is 640x480" root_is "640 480"
    check "the window is 640x480" until_ok 5 window_is 640 480
    check "every pixel on screen is a 16-bit colour" colours_settle held on
    check "the 640x480 screenshot shows the flakes" scene_with_picture_ok on 640 480

    open_menu 100 100 && choose_disp
    check "choosing it again restores 1024x768" until_ok 10 current_size_is "1024 768"
    check "... at the rate that was in force" current_is "$ORIGINAL"
    check "the screen is 1024x768 again" root_is "1024 768"
    check "the window is 1024x768 again" until_ok 5 window_is 1024 768
    check "full colours are back" colours_settle full off
    check "the 1024x768 screenshot shows the flakes" scene_with_picture_ok off 1024 768

    open_menu 200 150 && choose_disp
    check "switched on again" until_ok 10 current_size_is "640 480"
    check "16-bit colours again" colours_settle held again
    quit_by_key
    check "quitting restored the display mode and rate" current_is "$ORIGINAL"
    check "quitting restored the screen size" root_is "1024 768"
    check "the settings file holds DISP=1" ini_is DISP 1
    check "the settings file holds all five keys" ini_has_all_keys

    start_app || exit 1
    check "the next start comes up switched" current_size_is "640 480"
    check "its screen is 640x480" root_is "640 480"
    check "its screenshot is all 16-bit colours" colours_settle held restart
    check "its scene shows the flakes" scene_with_picture_ok restart 640 480
    quit_by_key
    check "quitting again restored the display" current_is "$ORIGINAL"
    check "DISP=1 is saved again" ini_is DISP 1
    ;;
xvfb | norandr)
    if [ "$CASE" = xvfb ]; then xs_start_xvfb 1024x768x24; else xs_start_xvfb_without_randr; fi
    SIZE=$(xs_root_size)
    MODE=$(xs_current 2>/dev/null)
    mode_kept() { [ "$(xs_root_size)" = "$SIZE" ] && [ "$(xs_current 2>/dev/null)" = "$MODE" ]; }
    printf '[MAIN]\nFILE=\nDISP=1\nHAIKEI=0\nFLURN=3\nFUBUKI=0\n' >"$INI"
    start_app || exit 1
    check "the switch at start failed and changed nothing" mode_kept
    check "the scene covers the screen" scene_settles start ${SIZE% *} ${SIZE#* }
    quit_by_key
    check "the screen is still unchanged" mode_kept
    check "DISP=0 is saved" ini_is DISP 0

    start_app || exit 1
    open_menu 200 150 && shot menu-before && MENU=$(menu_geometry)
    choose_disp
    sleep 1
    check "the screen is unchanged" mode_kept
    open_menu 200 150 && shot menu-after
    check "the menu opened at the same place" [ "$(menu_geometry)" = "${MENU:-none}" ]
    # shellcheck disable=SC2086
    check "the display item is greyed out" grey_band menu-before menu-after ${MENU:-0 0 0 0}
    xdotool key Escape
    until_ok 10 menu_closed || xs_fail "the popup menu did not close"
    quit_by_key
    check "the screen is still unchanged" mode_kept
    check "DISP=0 is saved" ini_is DISP 0
    check "the settings file holds all five keys" ini_has_all_keys
    ;;
*)
    xs_die "unknown case $CASE"
    ;;
esac

[ "$XS_FAILED" -eq 0 ] || { [ -s "$XS_DIR/flurn.log" ] && tail -n 20 "$XS_DIR/flurn.log" >&2; exit 1; }
echo "PASS"
