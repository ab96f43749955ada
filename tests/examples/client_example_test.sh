#!/usr/bin/env bash
# client_example_test.sh BUILD EXAMPLE GENERATOR CXX CXXFLAGS
# Installs BUILD into a temporary prefix, builds the client example in EXAMPLE
# against it with find_package, registers the installed driver in a private hive
# and runs the example against the installed simulated scale.
set -euo pipefail
build=$1 example=$2 generator=$3 compiler=$4 flags=${5:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/zemta-client-example.XXXXXX")
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The client API and the member reference are there, the driver has no debug information.
for file in include/platform/com/ole_object.h include/platform/com/variant.h lib/libzemta_com.a \
    lib/cmake/ZemtaClient/ZemtaClientConfig.cmake share/doc/zemta/ZemtaDriver-members.md \
    ZemtaDriver.so zemta-regsvr zemta-scale-sim; do
    [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
grep -q '^| `SetAllPLU` | 0xDC | method | () | ' "$prefix/share/doc/zemta/ZemtaDriver-members.md" ||
    fail "the member reference lacks SetAllPLU"
# The listing is read whole first: with pipefail, grep -q leaving early could
# end readelf with SIGPIPE and fail the check however the file is.
sections=$(readelf -S "$prefix/ZemtaDriver.so")
if grep -q '\.debug_' <<<"$sections"; then fail "the installed driver keeps debug sections"; fi
grep -q '\.zemta_version' <<<"$sections" || fail "stripping lost the version stamp"

cmake -S "$example" -B "$work/example" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the example"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the example"; }

export ZEMTA_REGISTRY=$work/registry.reg
"$prefix/zemta-regsvr" "$prefix/ZemtaDriver.so" || fail "registering the installed driver"

"$prefix/zemta-scale-sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
address=
for _ in $(seq 100); do
    address=$(sed -n 's/^scale on \(127\.[0-9.]*\):5001$/\1/p' "$work/sim.out")
    [ -z "$address" ] || break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err"; fail "the simulated scale did not start"; }
    sleep 0.1
done
[ -n "$address" ] || fail "the simulated scale printed no address"

"$work/example/load-three-goods" "$address" >"$work/example.out" 2>"$work/example.err" ||
    { cat "$work/example.err"; fail "the example failed"; }
expected=$'1 Молоко 3,2% 89.90\n2 Хлеб ржаной 45.50\n3 Сыр российский 699.99'
if [ "$(cat "$work/example.out")" != "$expected" ]; then
    echo "expected:"; echo "$expected"; echo "got:"; cat "$work/example.out"
    fail "the goods did not come back as sent"
fi
echo "the example loaded and read back three goods through the installed driver"
