#!/usr/bin/env bash
# bench_network_test.sh ZEMTA_CENTRE_BENCH ZEMTA_SCALE_SIM
# zemta-centre-bench's search and window-freeze measures take their loopback network
# from ZEMTA_BENCH_NETWORK, so two runs at once need not collide: a value that is no
# loopback network is refused before anything is measured, and the network named is
# the one the search binds its simulated scales in (with one of its addresses taken
# by another scale, the search says so and measures nothing).
set -euo pipefail
bench=$1
sim=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zemta-bench-network.XXXXXX")
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/out" ] && { echo "--- zemta-centre-bench printed:" >&2; cat "$work/out" >&2; }
    exit 1
}

for measure in --search --freeze; do
    for value in 10.1.2 127.1 127.1.2.3 127.256.0 127.01.2 x; do
        code=0
        ZEMTA_BENCH_NETWORK=$value timeout 60 "$bench" "$measure" >"$work/out" 2>&1 || code=$?
        [ "$code" -eq 2 ] || fail "$measure with ZEMTA_BENCH_NETWORK=$value ended with $code, not 2"
        grep -q "ZEMTA_BENCH_NETWORK: $value is not a loopback network" "$work/out" ||
            fail "$measure with ZEMTA_BENCH_NETWORK=$value did not say what is wrong"
        ! grep -q "^centre-\|^freeze-" "$work/out" || fail "$measure with $value measured something"
    done
done

# Another scale holds the search's first scale address in the network named.
"$sim" --address 127.213.91.23 >"$work/sim" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q "scale on 127.213.91.23" "$work/sim" && break
    kill -0 "$sim_pid" 2>/dev/null || fail "the simulated scale did not start: $(cat "$work/sim")"
    sleep 0.1
done
grep -q "scale on 127.213.91.23" "$work/sim" || fail "the simulated scale did not start"
code=0
ZEMTA_BENCH_NETWORK=127.213.91 timeout 120 "$bench" --search >"$work/out" 2>&1 || code=$?
[ "$code" -eq 2 ] || fail "the search beside a taken address ended with $code, not 2"
grep -q "no simulated scale on 127.213.91.23" "$work/out" || fail "the search did not use 127.213.91"
echo "zemta-centre-bench takes its network from ZEMTA_BENCH_NETWORK"
