#!/usr/bin/env bash
# run_script_test.sh SOURCE_DIR BUILD_DIR
# scripts/run as a newcomer meets it: on scale addresses of the user's choosing it
# loads the sample goods into every scale and Ctrl+C stops all it started; with the
# daemon's address already taken by someone else it says what the daemon said,
# leaves nothing running and exits non-zero. It runs in a home and on addresses of
# its own, so the user's own scripts/run (in build/run) may run meanwhile: that one's
# folder is left exactly as it was, and the test's home goes with the test.
set -euo pipefail
source_dir=$1
# scripts/run builds and runs the programs of SOURCE_DIR/build; from another build
# folder (a sanitizer build) this would build the whole tree again there: skipped.
if [ "$(realpath "$2")" != "$(realpath "$source_dir/build")" ]; then
    echo "scripts/run uses $source_dir/build, not this build folder: skipped"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zemta-run-script.XXXXXX")
listener=
run_pid=
cleanup() {
    [ -z "$run_pid" ] || kill -KILL -- "-$run_pid" 2>/dev/null || true
    [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/out" ] && { echo "--- scripts/run printed:" >&2; cat "$work/out" >&2; }
    exit 1
}
# Processes still running in the session scripts/run was started in (setsid makes
# the script the leader of a session of its own, and all it starts stays in it).
leftovers() {
    pgrep -a -s "$1" || true
}
# 1. The daemon's command port is taken by another program. The addresses are this
# run's own, so that two checkouts running the suite at once on one machine do not
# meet: drawn again while the chosen one is in use already.
export ZEMTA_RUN_HOME=$work/home
unset ZEMTA_REGISTRY
for _ in $(seq 20); do
    net="127.$((100 + RANDOM % 150)).$((1 + RANDOM % 250))"
    python3 -c '
import socket, sys, time
s = socket.socket()
s.bind((sys.argv[1], 6524))
s.listen()
print("listening", flush=True)
time.sleep(300)' "$net.1" > "$work/listener" 2>&1 &
    listener=$!
    for _ in $(seq 50); do
        grep -q listening "$work/listener" && break
        kill -0 "$listener" 2>/dev/null || break
        sleep 0.1
    done
    grep -q listening "$work/listener" && break
    wait "$listener" 2>/dev/null || true
    listener=
done
[ -n "$listener" ] || fail "no free loopback address for the test's daemon"
scales="$net.2 $net.3"
export ZEMTA_SERVICE_ADDRESS=$net.1 ZEMTA_RUN_SCALES="$scales"
# The user's scripts/run home, as it was: its files' names (the user's own run may
# write to its files meanwhile, but never under names of this test's scales).
user_home="$source_dir/build/run"
user_files() {
    [ -d "$user_home" ] || return 0
    find "$user_home" -printf '%P\n' | sort
}
user_before=$(user_files)

setsid timeout 120 "$source_dir/scripts/run" > "$work/out" 2>&1 < /dev/null &
session=$!
status=0
wait "$session" || status=$?
[ "$status" -ne 0 ] || fail "scripts/run exited 0 with the daemon's port taken"
[ "$status" -ne 124 ] || fail "scripts/run did not end with the daemon's port taken"
grep -q "the loading daemon did not start" "$work/out" || fail "no word that the daemon did not start"
grep -qi "address already in use" "$work/out" || fail "the daemon's own failure line is not printed"
if grep -q "the loading daemon ZemtaService runs" "$work/out"; then fail "it claimed its daemon runs"; fi
sleep 0.5
[ -z "$(leftovers "$session")" ] || fail "left running: $(leftovers "$session")"
kill "$listener" && wait "$listener" 2>/dev/null || true
listener=

# 2. Scales on other addresses get the goods; Ctrl+C stops everything.
# A command started with & from a script begins with SIGINT ignored, and bash cannot
# trap a signal ignored at its start: SIGINT is given back its default first, as a
# terminal's Ctrl+C finds it.
setsid python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$source_dir/scripts/run" > "$work/out" 2>&1 < /dev/null &
run_pid=$!
for _ in $(seq 1200); do
    loaded=$(grep -c "goods in the scale" "$work/out" || true)
    [ "$loaded" -ge 2 ] && break
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before the scales were loaded"
    sleep 0.1
done
for ip in $scales; do
    grep -q "^$ip .*goods\.plu: 1000 goods in the scale" "$work/out" || fail "$ip was not loaded"
done
# SIGINT to the script alone, as `kill -INT` from another terminal sends it, and
# a second one while it stops: what it started is stopped by the script itself,
# and the second must not cut that short.
kill -INT "$run_pid"
sleep 0.3
kill -INT "$run_pid" 2>/dev/null || true
for _ in $(seq 200); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "scripts/run did not stop on Ctrl+C"
session=$run_pid
run_pid=
grep -q "everything it started has stopped" "$work/out" || fail "Ctrl+C did not run the script's own stop"
[ -z "$(leftovers "$session")" ] || fail "left running after Ctrl+C: $(leftovers "$session")"

# 3. The run kept to its own home: the user's build/run is as it was, and the test's
# home holds the run's journals, scale logs and registry hive (removed on the way out).
[ "$(user_files)" = "$user_before" ] || fail "the run left files in the user's $user_home"
if [ -d "$user_home" ] && grep -rqsF "$net." "$user_home"; then
    fail "the run wrote its scales into the user's $user_home: $(grep -rlsF "$net." "$user_home")"
fi
for ip in $scales; do
    [ -s "$ZEMTA_RUN_HOME/scale-$ip.txt" ] || fail "no scale log for $ip in the test's home"
done
[ -f "$ZEMTA_RUN_HOME/registry.reg" ] || fail "the driver was not registered in the home's own hive"
echo "scripts/run loaded scales on $scales and refused to run beside another daemon"
