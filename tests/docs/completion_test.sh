#!/usr/bin/env bash
# bash completion of tarnwick-cli, run in a real bash with the
# bash-completion framework, against the tool that was just built.
# Usage: completion_test.sh COMPLETION_SCRIPT TARNWICK_CLI
set -u
script="$1"
cli="$2"
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
  echo "SKIP: bash-completion is not installed"
  exit 0
fi
# shellcheck disable=SC1090
source "$framework"
# shellcheck disable=SC1090
source "$script"
# The command word is the built tool's path, as when it is typed with a path.
failures=0
complete_line() {
  # $1: the line typed so far; the words of COMPREPLY on stdout
  local line="$1"
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]="$cli"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$cli ${line#* }"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarnwick_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  # $1: typed line, $2: the expected completions, sorted, blank-separated
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL: '$1' completes to '$got', expected '$2'"
    failures=$((failures + 1))
  else
    echo "ok: '$1' -> '$got'"
  fi
}
# Prefixes that name one word each, so that commands and options added
# later do not change the answers.
expect "tarnwick-cli s" "scan"
expect "tarnwick-cli re" "resume"
expect "tarnwick-cli m" "merge"
expect "tarnwick-cli d" "disks"
expect "tarnwick-cli --w" "--workdir"
expect "tarnwick-cli --v" "--version"
expect "tarnwick-cli ex" "export"
expect "tarnwick-cli export --al" "--all"
expect "tarnwick-cli export --all --as p" "picture"
expect "tarnwick-cli export --all --as " "file fragment picture raw"
expect "tarnwick-cli fi" "files"
expect "tarnwick-cli export --t" "--to"
expect "tarnwick-cli --workdir /tmp li" "list"
expect "tarnwick-cli scan --j" "--json"
expect "tarnwick-cli resume --so" "--source"
expect "tarnwick-cli merge 1 2 --t" "--to"
expect "tarnwick-cli disks --" "--help"
# Options of another command are not offered.
expect "tarnwick-cli list --a" ""

# Paths: a folder after --to of export, files after --to of merge.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/out folder"
touch "$dir/card.img"
expect "tarnwick-cli export --all --to $dir/o" "$dir/out folder"
expect "tarnwick-cli merge 3 --to $dir/c" "$dir/card.img"
expect "tarnwick-cli scan $dir/ca" "$dir/card.img"

[ "$failures" -eq 0 ] || { echo "$failures completion(s) wrong"; exit 1; }
echo "all completions as expected"
