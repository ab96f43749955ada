#!/usr/bin/env bash
# test_names_test.sh CTEST BUILD_DIR
# CTest pads every line it prints to the longest test name, so one name of 190
# characters makes the whole suite's output that wide. Every name CTest knows in
# BUILD_DIR fits in 110 characters; the ones that do not are printed.
set -euo pipefail
ctest=$1
build=$2
limit=110
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
count=$(printf '%s\n' "$names" | grep -c . || true)
if [ "$count" -lt 100 ]; then
    echo "FAILED: ctest -N listed only $count tests in $build" >&2
    exit 1
fi
long=$(printf '%s\n' "$names" | awk -v limit="$limit" 'length($0) > limit { print length($0) ": " $0 }')
if [ -n "$long" ]; then
    echo "FAILED: test names longer than $limit characters:" >&2
    printf '%s\n' "$long" >&2
    exit 1
fi
echo "$count test names, none longer than $limit characters"
