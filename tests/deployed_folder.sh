#!/usr/bin/env bash
# The zip a Windows user gets, unzipped into a folder whose path has Cyrillic letters and
# spaces, and started under Wine with nothing but what it holds (no WINEPATH: a DLL it lacks
# fails the start). The application starts the service beside it, which serves the sample
# library at the application's address; when the application is gone (here killed, the
# hardest way to go) the service ends too.
#   deployed_folder.sh ZIP WINEPREFIX WINDOWS_RUN
set -euo pipefail
zip=$1 prefix=$2 windows_run=$3
port=5001 # the address compiled into the application

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# A search for the topic "Cars" (ASCII, so that its length in bytes is plain); its answer.
search() {
    local body='{"title":"Cars"}'
    exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
    printf 'POST /search_video HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
        "$port" "${#body}" "$body" >&3
    timeout 5 cat <&3
    exec 3<&-
}
fail() {
    echo "deployed_folder: $*" >&2
    exit 1
}

if answers; then
    fail "something answers on 127.0.0.1:$port already; this test needs the port free"
fi
# A first run makes the Wine prefix; the drive C: of it is where a user would unzip.
"$windows_run" "$prefix" -- cmd /c exit 0 >/dev/null 2>&1 || true
folder=$(mktemp -d "$prefix/drive_c/Папка с пробелами XXXXXX")
app=""
cleanup() {
    [ -n "$app" ] && kill -9 "$app" 2>/dev/null
    # A service left behind: ended, whatever the outcome.
    pkill -9 -f "$(basename "$folder")" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
unzip -q "$zip" -d "$folder"
cd "$folder/Mediateka"

start() {
    env -u WINEPATH QT_QPA_PLATFORM=offscreen "$windows_run" "$prefix" -- ./mediateka.exe &
    app=$!
}
start
starts=1
for _ in $(seq 1 300); do
    answers && break
    if ! kill -0 "$app" 2>/dev/null; then
        status=0
        wait "$app" || status=$?
        # Wine's own start failed once in the suite, with other tests' programs ending around
        # it; a program that cannot start (a DLL or plugin missing) fails the same way again.
        [ "$starts" -lt 2 ] ||
            fail "the application ended at start, twice (exit status $status; a DLL or plugin missing?)"
        echo "deployed_folder: the first start ended (exit status $status); starting again" >&2
        starts=2
        start
    fi
    sleep 0.2
done
answer=$(search) || fail "the service beside the application did not answer a search"
grep -q '^HTTP/1.1 200' <<<"$answer" || fail "the search was answered: $(head -1 <<<"$answer")"
grep -q 'cR7kd2Lm0Qa' <<<"$answer" || fail "the search's answer lacks the sample library's cars"
kill -0 "$app" 2>/dev/null || fail "the application did not stay up"

kill -9 "$app"
wait "$app" 2>/dev/null || true
app=""
for _ in $(seq 1 100); do
    answers || { echo "deployed_folder: started, served the search, ended with the application"; exit 0; }
    sleep 0.1
done
fail "the service still answers after the application is gone"
