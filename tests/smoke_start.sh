#!/usr/bin/env bash
# The built application as a user starts it: copied with the service beside it into a folder
# whose path has Cyrillic letters and spaces, started in a real X server (Xvfb), it starts the
# service, removes what a killed earlier run left of its own, and a search typed into the
# window's field (xdotool) writes assets/test.json; asked to stop as a session's end asks it, it
# quits cleanly and the service goes with it.
#   smoke_start.sh MEDIATEKA MEDIA_SERVICE
set -euo pipefail
mediateka=$1 service=$2
port=5001 # the address compiled into the application

fail() {
    echo "smoke_start: $*" >&2
    exit 1
}
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
    fail "Xvfb and xdotool are needed (scripts/install-deps installs them)"
answers && fail "something answers on 127.0.0.1:$port already; this test needs the port free"

folder=$(mktemp -d "${TMPDIR:-/tmp}/Папка с пробелами XXXXXX")
xvfb="" app=""
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    pkill -9 -f "$folder/media-service" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
cp "$mediateka" "$folder/mediateka"
cp "$service" "$folder/media-service"
mkdir -p "$folder/assets" "$folder/home/Downloads"
downloads=$folder/home/Downloads
# What a killed run left (part files nobody holds), and a browser's download that is not ours.
touch "$folder/assets/test.json.Ab12Cd.part" "$folder/assets/history.json.Zz99zz.part" \
      "$downloads/v1.mp4.q1W2e3.part" "$downloads/film.mp4.part"

exec 4< <(Xvfb -displayfd 1 -screen 0 800x1000x24 -nolisten tcp 2>/dev/null)
xvfb=$(pgrep -n -x Xvfb)
read -r -t 20 display <&4 || fail "Xvfb did not start"
export DISPLAY=:$display

here=$(cd "$(dirname "$0")" && pwd)
cd "$folder"
# Under the sanitizers, what the system's own libraries leak is no finding of ours.
env -u QT_QPA_PLATFORM HOME="$folder/home" XDG_CONFIG_HOME="$folder/home/.config" \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan_system_libraries.supp" \
    ./mediateka >"$folder/console.txt" 2>&1 &
app=$!
for _ in $(seq 1 150); do
    answers && break
    kill -0 "$app" 2>/dev/null || fail "the application ended at start: $(cat "$folder/console.txt")"
    sleep 0.2
done
answers || fail "the service beside the application did not start"
window=$(xdotool search --sync --onlyvisible --pid "$app" | tail -1)
[ -n "$window" ] || fail "no window"

xdotool windowfocus --sync "$window"
xdotool type --delay 30 "Cars"
xdotool key Return
for _ in $(seq 1 100); do
    grep -q cR7kd2Lm0Qa assets/test.json 2>/dev/null && break
    sleep 0.2
done
grep -q cR7kd2Lm0Qa assets/test.json 2>/dev/null ||
    fail "the search typed into the window wrote no results: $(cat "$folder/console.txt")"

left=$(cd "$folder" && ls assets "$downloads" | grep '\.part$' || true)
[ "$left" = "film.mp4.part" ] || fail "the part files now: $left (only the browser's should stay)"

kill -TERM "$app"
status=0
wait "$app" || status=$?
app=""
[ "$status" = 0 ] || fail "the application ended with status $status when asked to stop: $(cat "$folder/console.txt")"
for _ in $(seq 1 50); do
    answers || { echo "smoke_start: started, searched from its window, quit cleanly"; exit 0; }
    sleep 0.2
done
fail "the service outlived the application"
