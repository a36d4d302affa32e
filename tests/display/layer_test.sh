#!/bin/bash
# The Qt backend's display-mode layer against real X servers, through the
# probe program: what it lists, what it reports as in force, what it
# refuses, and that a switch really changes the server's mode and screen
# and that Qt already sees the new size when the switch returns.
#
#   layer_test.sh PROBE dummy16|dummy24|xvfb|norandr
set -u
PROBE=$1
CASE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/xserver.sh"

xs_init "layer-$CASE"

# same_list DEPTH...: compares the probe's list with xrandr's: xrandr's
# entries in its order at the first depth, then all of them again at the
# next depth, and so on; rates rounded to whole Hz.
same_list() {
    local depth
    : >"$XS_DIR/want"
    for depth in "$@"; do
        xs_modes | while read -r _ w h r _; do echo "$w $h $depth $(xs_round "$r")"; done >>"$XS_DIR/want"
    done
    "$PROBE" list 2>/dev/null | cut -d' ' -f2- >"$XS_DIR/got"
    [ -s "$XS_DIR/want" ] && diff "$XS_DIR/want" "$XS_DIR/got" >&2
}

listed() { "$PROBE" list 2>/dev/null | cut -d' ' -f2- | grep -qx "$1"; }
caps_are() { [ "$("$PROBE" caps 2>/dev/null)" = "$1" ]; }
current_is() { [ "$(xs_current)" = "$1" ]; }
root_is() { [ "$(xs_root_size)" = "$1" ]; }
last_entry() {  # the id of the last listed WIDTH x HEIGHT entry
    xs_modes | awk -v w="$1" -v h="$2" '$2 == w && $3 == h { id = $1 } END { print id }'
}
current_id() { xs_modes | awk '$5 == "*" { print $1 }'; }
probe_ok() {  # probe_ok EXPECTED-OUTPUT ARGS...: exit 0 and exactly that output
    local want=$1 got
    shift
    got=$("$PROBE" "$@" 2>/dev/null) || return 1
    [ "$got" = "$want" ] || { xs_log "probe $*: got '$got', want '$want'"; return 1; }
}
probe_refuses() {  # probe_refuses EXPECTED-OUTPUT ARGS...: a failure status and exactly that output
    local want=$1 got
    shift
    if got=$("$PROBE" "$@" 2>/dev/null); then return 1; fi
    [ "$got" = "$want" ] || { xs_log "probe $*: got '$got', want '$want'"; return 1; }
}

case "$CASE" in
dummy16)
    xs_start_dummy 16
    # Two modes of the user's: an interlaced one (two fields a frame) and a
    # doublescan one (every line twice), both near 60 Hz once that is allowed for.
    xrandr --newmode 816x612i 20.0 816 848 968 1056 612 613 617 628 Interlace &&
        xrandr --newmode 400x300d 20.0 400 420 484 528 300 301 303 314 DoubleScan &&
        xrandr --addmode DUMMY0 816x612i && xrandr --addmode DUMMY0 400x300d || xs_fail "cannot add the user's modes"
    check "listed modes match xrandr's" same_list 16
    check "an interlaced mode counts its fields" listed "816 612 16 60"
    check "a doublescan mode counts its frames" listed "400 300 16 60"
    check "caps of the mode in force" caps_are "16 1024 768 66"
    check "foreign, empty and unlisted records are refused" "$PROBE" refuse >&2
    first640=$("$PROBE" list 2>/dev/null | awk '$2 == 640 && $3 == 480 { print $1; exit }')
    check "a listed mode passes the test" probe_ok "test 0" test "$first640"
    want=$(last_entry 640 480)
    check "switch to 640x480 at 16 bits, Qt sees it at once" \
        probe_ok $'test 0\napply 0\nqt 640 480' --window switch 640 480 16
    check "the last listed 640x480 entry is in force" [ "$(current_id)" = "$want" ]
    check "the screen shrank with the mode" root_is "640 480"
    rate=$(xs_round "$(xs_current | cut -d' ' -f3)")
    check "caps follow the switch" caps_are "16 640 480 $rate"
    check "back to the first listed mode, Qt sees it at once" probe_ok $'apply 0\nqt 1024 768' --window apply 0
    check "the screen grew with the mode" root_is "1024 768"
    check "the first listed mode is in force again" current_is "1024 768 66.02"
    # Down and up again on one connection, as one run of the program does.
    last640=$("$PROBE" list 2>/dev/null | awk '$2 == 640 && $3 == 480 { n = $1 } END { print n }')
    check "640x480 and back in one run" \
        probe_ok $'apply 0\nqt 640 480\napply 0\nqt 1024 768\napply 0\nqt 640 480\napply 0\nqt 1024 768' \
        --window apply "$last640" 0 "$last640" 0
    check "the screen is 1024x768 after the round trips" root_is "1024 768"
    check "the first listed mode is in force after the round trips" current_is "1024 768 66.02"
    # A mode of the same size at another rate: the CRTC changes, the screen not.
    n60=$("$PROBE" list 2>/dev/null | awk '$2 == 1024 && $3 == 768 && $5 == 60 { n = $1 } END { print n }')
    check "a 60 Hz entry of the same size is listed" [ -n "$n60" ]
    check "switch of the rate only" probe_ok $'apply 0\nqt 1024 768' apply "$n60"
    check "the rate changed" current_is "1024 768 60.00"
    check "caps report the new rate" caps_are "16 1024 768 60"
    ;;
dummy24)
    # Every mode comes a second time at 16 bits per pixel: the same RandR
    # mode, with the output held to 16-bit colours while it is in force.
    xs_start_dummy 24
    check "listed modes match xrandr's, then all again at 16 bits" same_list 24 16
    check "caps of the mode in force" caps_are "24 1024 768 66"
    check "foreign, empty, unlisted and relabelled records are refused" "$PROBE" refuse >&2
    check "the mode in force is unchanged" current_is "1024 768 66.02"
    want=$(last_entry 640 480)
    rate=$(xs_modes | awk -v id="$want" '$1 == id { print $4 }')
    check "switch to 640x480 at 16 bits, Qt sees it at once, caps say 16 bits" \
        probe_ok $'test 0\napply 0\nqt 640 480\ncaps 16 640 480 '"$(xs_round "$rate")" --window --caps switch 640 480 16
    check "the last listed 640x480 entry is in force" [ "$(current_id)" = "$want" ]
    check "the screen shrank with the mode" root_is "640 480"
    check "back to the first listed mode, at the screen's depth again" \
        probe_ok $'apply 0\nqt 1024 768\ncaps 24 1024 768 66' --window --caps apply 0
    check "the first listed mode is in force again" current_is "1024 768 66.02"
    check "the screen is 1024x768 again" root_is "1024 768"
    # In one run: the 16-bit entry, then the real entry of the same mode.
    real640=$("$PROBE" list 2>/dev/null | awk '$2 == 640 && $3 == 480 && $4 == 24 { n = $1 } END { print n }')
    emul640=$("$PROBE" list 2>/dev/null | awk '$2 == 640 && $3 == 480 && $4 == 16 { n = $1 } END { print n }')
    check "the real 640x480 entry ends the 16 bits" \
        probe_ok $'apply 0\nqt 640 480\napply 0\nqt 640 480\ncaps 24 640 480 '"$(xs_round "$rate")" \
        --window --caps apply "$emul640" "$real640"
    check "16 bits and back to 1024x768 in one run" \
        probe_ok $'apply 0\nqt 640 480\napply 0\nqt 1024 768\ncaps 24 1024 768 66' --window --caps apply "$emul640" 0
    check "the screen is 1024x768 after the round trips" root_is "1024 768"
    ;;
xvfb)
    # Xvfb's RandR lists the one mode of its screen, so the 16-bit entry is
    # that size too: there is no 640x480 to switch to.
    xs_start_xvfb 1024x768x24
    check "the one mode, then again at 16 bits" probe_ok $'0 1024 768 24 0\n1 1024 768 16 0' list
    check "caps of the mode in force" caps_are "24 1024 768 0"
    check "no 640x480 entry at 16 bits" probe_refuses "switch none" switch 640 480 16
    check "the screen is unchanged" root_is "1024 768"
    ;;
norandr)
    xs_start_xvfb_without_randr
    check "only the mode in force is listed" probe_ok "0 800 600 24 60" list
    check "caps of the mode in force" caps_are "24 800 600 60"
    check "the one listed mode is refused by the test" probe_refuses "test -1" test 0
    check "the one listed mode cannot be applied" probe_refuses $'apply -1\nqt 800 600' apply 0
    check "the screen is unchanged" root_is "800 600"
    ;;
*)
    xs_die "unknown case $CASE"
    ;;
esac

[ "$XS_FAILED" -eq 0 ] || exit 1
echo "PASS"
