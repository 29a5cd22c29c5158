#!/usr/bin/env bash
# The man pages and the manual against what the programs really take and
# ship: every command, option, exit code and environment variable of the
# built tarnwick-cli is described, the pages render without warnings, and
# every picture the manual shows exists.
# Usage: docs_test.sh SOURCE_DIR TARNWICK_CLI
set -u
src="$1"
cli="$2"
cli_page="$src/docs/man/tarnwick-cli.1"
gui_page="$src/docs/man/tarnwick.1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Rendering: groff's warnings (bad requests, unknown fonts, lines that
# cannot be broken) would show up in man's output.
for page in "$cli_page" "$gui_page"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
done

# In a page, options are written with escaped hyphens: \-\-name.
in_page() { grep -qF -- "$(printf '%s' "$2" | sed 's/-/\\-/g')" "$1"; }

help=$("$cli" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands found in tarnwick-cli --help"
options=$(printf '%s\n' "$help" | grep -o -e '--[a-z][a-z-]*')
for command in $commands; do
  grep -q "^\.B[IR]* \"\{0,1\}$command\b" "$cli_page" || fail "command '$command' has no entry in tarnwick-cli.1"
  options="$options $("$cli" "$command" --help | grep -o -e '--[a-z][a-z-]*')"
done
for option in $(printf '%s\n' $options | sort -u); do
  in_page "$cli_page" "$option" || fail "option $option of tarnwick-cli is not described in tarnwick-cli.1"
done

# Exit codes as the usage states them: "Exit codes: 0 success, 1 ...".
codes=$(printf '%s\n' "$help" | sed -n 's/^Exit codes: //p' | grep -oE '(^|, )[0-9]+' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "no exit codes found in tarnwick-cli --help"
for code in $codes; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$cli_page" | grep -q "^\.B $code\$" ||
    fail "exit code $code is not in the EXIT STATUS of tarnwick-cli.1"
done

# Environment variables that the programs read.
for variable in $(grep -rhoE '"TARNWICK_[A-Z_]+"' "$src/src" | tr -d '"' | sort -u); do
  grep -q "^\.B $variable\$" "$cli_page" "$gui_page" ||
    fail "environment variable $variable is read by the programs but described in no man page"
done

# --version agrees with the version the pages name.
version=$("$cli" --version | awk 'NR == 1 {print $2}')
[ -n "$version" ] || fail "tarnwick-cli --version printed no version"
for page in "$cli_page" "$gui_page"; do
  grep -q "^\.TH .*\"tarnwick $version\"" "$page" || fail "$(basename "$page") does not name version $version"
done

# The manuals' pictures; the English manual shows the English ones.
for manual in manual.html manual-en.html; do
  for image in $(grep -oE 'src="[^"]+"' "$src/docs/$manual" | sed 's/^src="//; s/"$//'); do
    [ -f "$src/docs/$image" ] || fail "$manual shows $image, which is not in docs/"
    [ "$manual" = manual.html ] || [[ "$image" == *-en.png ]] || fail "$manual shows $image, which is not an English picture"
  done
done

[ "$failures" -eq 0 ] || { echo "$failures problem(s)"; exit 1; }
echo "man pages and manual agree with the programs"
