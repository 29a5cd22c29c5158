#!/usr/bin/env bash
# The English translation is complete: every interface text written in
# Chinese in the code goes through Qt's translation, and every text of the
# translation file has English that holds no Chinese.
# Usage: translations_test.sh SOURCE_DIR
set -u
src="$1"
ts="$src/translations/tarnwick_en.ts"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The file must hold every text the code asks tr() for: gather them into a
# copy of it, so a text added in the code without its English shows up below
# as untranslated.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/tarnwick_en.ts"
(cd "$src" && lupdate -silent -no-obsolete -locations none -source-language zh_CN -target-language en \
   -extensions cpp,h src -ts "$work/tarnwick_en.ts") || fail "lupdate could not read the code"
cmp -s "$ts" "$work/tarnwick_en.ts" || echo "note: translations/tarnwick_en.ts is not as scripts/update-translations.sh leaves it"
ts="$work/tarnwick_en.ts"

# Messages without a finished translation, or whose English still holds
# Chinese characters.
perl -CSD -0777 -ne '
  while (/<message>(.*?)<\/message>/gs) {
    my $m = $1;
    my ($src) = $m =~ /<source>(.*?)<\/source>/s;
    my ($attrs, $tr) = $m =~ /<translation([^>]*)>(.*?)<\/translation>/s;
    $tr = "" unless defined $tr;
    if (defined $attrs && $attrs =~ /unfinished|obsolete|vanished/ || $tr !~ /\S/) { print "untranslated: $src\n"; next }
    print "still Chinese: $src -> $tr\n" if $tr =~ /\p{Han}/;
  }' "$ts" >"$work/check"
while IFS= read -r line; do fail "$line"; done <"$work/check"
rm -f "$work/check"

# Chinese literals in the code that do not go through tr() or translate():
# comments, log lines and font family names are not interface texts.
found=$(cd "$src" && find src -name '*.cpp' -o -name '*.h' | sort | xargs perl -CSD -Mutf8 -ne '
  next if m{^\s*//};
  next if /qDebug|qWarning|qInfo|qCritical/;
  s{//.*$}{};                                   # trailing comment
  while (/"((?:[^"\\]|\\.)*\p{Han}(?:[^"\\]|\\.)*)"/g) {
    my $lit = $1; my $before = substr($_, 0, $-[0]);
    next if $lit =~ /微软雅黑/;
    next if $before =~ /(?:\btr|translate|QT_TR_NOOP|QT_TRANSLATE_NOOP)\s*\([^()]*$/;
    next if $before =~ /(?:\btr|translate)\(\s*"[^"]*",\s*$/;
    next if $before =~ /^\s*$/ && $prev =~ /(?:\btr|translate)\s*\(\s*(?:"[^"]*"\s*,\s*)?$|"\s*$/;
    print "$ARGV:$.: \"$lit\"\n";
  }
  $prev = $_;
  close ARGV if eof;')
while IFS= read -r line; do [ -n "$line" ] && fail "not translatable: $line"; done <<<"$found"

[ "$failures" -eq 0 ] || { echo "$failures text(s) without English; run scripts/update-translations.sh and write their English in translations/tarnwick_en.ts"; exit 1; }
echo "every interface text has its English"
