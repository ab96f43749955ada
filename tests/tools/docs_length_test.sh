#!/usr/bin/env bash
# docs_length_test.sh SOURCE_DIR
# A newcomer reads the README and docs/*.md in short passages: no paragraph and no list
# item (with the lines that continue it) of more than 180 words. Code blocks, tables and
# headings are not passages. Each passage over the limit is printed as FILE:LINE: WORDS,
# LINE being its first line.
set -euo pipefail
source_dir=$1
limit=180
files=("$source_dir/README.md" "$source_dir"/docs/*.md)
over=$(awk -v limit="$limit" '
    function flush() {
        if (words > limit) printf "%s:%d: %d words\n", FILENAME, start, words
        words = 0
    }
    FNR == 1 { flush(); fenced = 0 }
    /^[ \t]*```/ { flush(); fenced = !fenced; next }
    fenced { next }
    /^[ \t]*$/ || /^[ \t]*#/ || /^[ \t]*\|/ { flush(); next }
    # A new list item starts a new passage; an indented line without a mark continues one.
    /^[ \t]*([-*+]|[0-9]+[.)])[ \t]/ { flush() }
    { if (words == 0) start = FNR; words += NF }
    END { flush() }
' "${files[@]}")
if [ -n "$over" ]; then
    echo "FAILED: passages of more than $limit words:" >&2
    printf '%s\n' "$over" >&2
    exit 1
fi
echo "${#files[@]} files, no paragraph or list item over $limit words"
