#!/usr/bin/env bash
# Runs tarnwick-cli over command lines that end before any work starts (help,
# usage errors) and prints each one's exit code, stdout and stderr. With a
# second argument, compares that transcript byte for byte with the file named
# there: scripts and users rely on these words and codes staying put.
#   usage_transcript.sh path/to/tarnwick-cli [expected.txt]
set -u
cli=$(realpath "$1")
expected=${2:-}

cases=(
    ""
    "--help"
    "-h"
    "help"
    "--version --help"
    "--help scan"
    "scan --help"
    "resume --help"
    "list --help"
    "files --help"
    "export --help"
    "merge --help"
    "disks -h"
    "frobnicate"
    "frobnicate --help"
    "-"
    "--"
    "scan --bogus"
    "export --frob 1"
    "--bogus scan"
    "--help --bogus"
    "scan --help --bogus"
    "list --overwrite"
    "export 1 --to d --json"
    "disks --all"
    "merge 1 --to f --as raw"
    "list --retry-reads 5"
    "disks --workdir"
    "export 1 --to"
    "export 1 --to ''"
    "export 1 --to d --as"
    "export 1 --to d --as jpeg"
    "resume --source"
    "resume --source =new"
    "resume --source old="
    "scan img --retry-reads"
    "scan img --retry-reads 0"
    "scan img --retry-seconds x"
    "scan"
    "list extra"
    "resume extra"
    "files extra"
    "disks extra"
    "export 1"
    "export --to d"
    "export --all 1 --to d"
    "export x --to d"
    "export 0 --to d"
    "merge --to f"
    "merge 1 x --to f"
    "merge 1"
    "--workdir w list x"
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
transcript() {
    for line in "${cases[@]}"; do
        eval "set -- $line"
        (cd "$scratch" && env -u TARNWICK_VERBOSE "$cli" "$@" >"$scratch/.out" 2>"$scratch/.err")
        code=$?
        shown=""
        [ $# -gt 0 ] && shown=$(printf ' %q' "$@")
        printf '=== tarnwick-cli%s\nexit %d\n' "$shown" "$code"
        printf -- '--- stdout, %d bytes\n' "$(wc -c <"$scratch/.out")"
        cat "$scratch/.out"
        printf -- '--- stderr, %d bytes\n' "$(wc -c <"$scratch/.err")"
        cat "$scratch/.err"
    done
}

if [ -z "$expected" ]; then
    transcript
    exit 0
fi
transcript >"$scratch/.transcript"
if cmp -s "$scratch/.transcript" "$expected"; then
    echo "usage transcript matches $expected (${#cases[@]} command lines)"
    exit 0
fi
diff -u "$expected" "$scratch/.transcript"
exit 1
