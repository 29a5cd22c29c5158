#!/usr/bin/env bash
# Builds the Debian package and checks it as a user's machine would meet it:
# lintian finds no error, apt-get installs it with its dependencies, the
# installed menu entry and AppStream data validate, the installed programs
# answer --version and --help, the installed tarnwick-cli scans a small
# generated card image and exports byte-exact pictures, and removing the
# package takes all its files and leaves the user's working folder as it was.
# Needs root (or sudo) to install; the package is removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
started=$(date +%s)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
step() { echo "-- $*"; }

scripts/package.sh >/dev/null
deb=$(ls tarnwick_*_amd64.deb)
step "built $deb ($(du -k "$deb" | cut -f1) KiB)"

step "lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

work=$(mktemp -d)
cleanup() {
  $sudo apt-get remove -y -qq tarnwick >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step "apt-get install ./$deb"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "./$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
dpkg-query -W -f='${Status}\n' tarnwick | grep -q "install ok installed"

step "desktop-file-validate, appstreamcli validate"
desktop-file-validate /usr/share/applications/tarnwick.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.example.tarnwick.metainfo.xml

step "the installed programs"
# Nothing of the build tree may be used from here on.
export PATH=/usr/bin:/bin
tarnwick-cli --version | grep -qx "tarnwick-cli [0-9][0-9.]*"
tarnwick --version | grep -qx "tarnwick [0-9][0-9.]*"
tarnwick-cli --version | grep -q "GPL-3.0-or-later"
tarnwick --version | grep -q "GPL-3.0-or-later"
grep -q "^License: GPL-3+" /usr/share/doc/tarnwick/copyright
tarnwick-cli --help | grep -q "^Commands:"
tarnwick --help | grep -q "^usage: tarnwick"
man -w tarnwick-cli >/dev/null
man -w tarnwick >/dev/null
test -f /usr/share/tarnwick/manual/index.html
test -f /usr/share/tarnwick/manual/index-en.html
tests/docs/completion_test.sh /usr/share/bash-completion/completions/tarnwick-cli /usr/bin/tarnwick-cli >/dev/null
# The desktop program starts from the launcher and keeps running until it
# is ended (timeout's 124), in a working folder of its own.
home="$work/home"
mkdir -p "$home"
status=0
HOME="$home" XDG_DATA_HOME= QT_QPA_PLATFORM=offscreen timeout 5 tarnwick || status=$?
[ "$status" -eq 124 ] || { echo "the installed desktop program ended with $status instead of running"; exit 1; }
test -d "$home/.local/share/tarnwick"
# The installed program finds its English translation under an English
# locale and says nothing about it under a Chinese or C one; an unknown
# TARNWICK_LANG shows that its warnings do reach us.
speaks() {
  local log="$work/lang.log" status=0
  HOME="$home" XDG_DATA_HOME= QT_QPA_PLATFORM=offscreen env -u LC_ALL -u LC_MESSAGES -u LANGUAGE -u TARNWICK_LANG \
    "$@" timeout 3 tarnwick 2>"$log" || status=$?
  [ "$status" -eq 124 ] || { echo "the installed desktop program ended with $status under $*"; cat "$log"; exit 1; }
  cat "$log"
}
test -f /usr/share/tarnwick/translations/tarnwick_en.qm
for locale in LANG=en_US.UTF-8 LANG=de_DE.UTF-8 LANG=zh_CN.UTF-8 LANG=C TARNWICK_LANG=en; do
  said=$(speaks "$locale")
  if grep -q "translation" <<<"$said"; then
    echo "the installed program did not load its translation under $locale: $said"; exit 1
  fi
done
said=$(speaks TARNWICK_LANG=klingon)
grep -q "TARNWICK_LANG=klingon is neither zh nor en" <<<"$said" ||
  { echo "the installed program did not warn about an unknown TARNWICK_LANG"; exit 1; }
# Without its translation file the English locale falls back, saying so: it
# was the English interface that found the file above.
qm=/usr/share/tarnwick/translations/tarnwick_en.qm
$sudo mv "$qm" "$qm.away"
said=$(speaks LANG=en_US.UTF-8) || true
$sudo mv "$qm.away" "$qm"
grep -q "The English translation .* is missing or damaged" <<<"$said" || { echo "the installed program did not choose English under LANG=en_US.UTF-8"; exit 1; }
step "English under an English locale, Chinese under a Chinese or C one"

step "a recovery with the installed tarnwick-cli"
# Three ARW-like files with their embedded previews, laid one after the
# other as on a card, between stretches of other data.
QT_QPA_PLATFORM=offscreen "$root/build/bench/peers/make_card_files" "$work/files" 3 1 >/dev/null
image="$work/card.img"
head -c 1048576 /dev/urandom >"$image"
for f in "$work"/files/card/DSC*.ARW; do cat "$f" >>"$image"; head -c 65536 /dev/zero >>"$image"; done
workdir="$home/.local/share/tarnwick"
tarnwick-cli --workdir "$workdir" scan "$image" >"$work/finds.txt" 2>"$work/scan.log"
tail -n 1 "$work/scan.log" | grep -q "^finished:"
tarnwick-cli --workdir "$workdir" export --all --to "$work/out" >/dev/null
# A find begins where its picture begins; it may run on past the picture's
# end to the last end marker the engine accepted.
for truth in "$work"/files/truth/preview-*.jpg; do
  found=""
  for f in "$work"/out/*.ARW; do cmp -s -n "$(stat -c %s "$truth")" "$f" "$truth" && found=1 && break; done
  [ -n "$found" ] || { echo "the picture $(basename "$truth") was not recovered byte for byte"; exit 1; }
done
step "recovered $(ls "$work"/out/*.ARW | wc -l) file(s), every embedded preview byte for byte"

step "apt-get remove"
before=$(cd "$workdir" && find . -type f -exec sha256sum {} + | sort)
files=$(dpkg -L tarnwick | while read -r f; do [ -f "$f" ] && echo "$f"; done)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarnwick >/dev/null
for f in $files; do
  [ ! -e "$f" ] || { echo "$f is still there after the package was removed"; exit 1; }
done
after=$(cd "$workdir" && find . -type f -exec sha256sum {} + | sort)
[ -n "$before" ] && [ "$before" = "$after" ] || { echo "the working folder changed when the package was removed"; exit 1; }
step "removed; the working folder's $(printf '%s\n' "$before" | wc -l) files are untouched"

echo "package stage passed in $(($(date +%s) - started)) s"
