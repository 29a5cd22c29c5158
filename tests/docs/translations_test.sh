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
# comments, log lines and font family names are not interface texts. A call
# may run over several lines, so each literal is judged by the call whose
# parenthesis it lies in, found over the whole file with every string's
# contents blanked out (a "(" in a text opens nothing).
found=$(cd "$src" && find src -name '*.cpp' -o -name '*.h' | sort | xargs perl -CSD -Mutf8 -0777 -ne '
  my $text = $_;
  my $blank = $text;
  $blank =~ s{"((?:[^"\\\n]|\\.)*)"}{"\"" . (" " x length($1)) . "\""}ge;
  # A comment or a log line: gone from both copies, positions kept.
  while ($blank =~ m{//[^\n]*|^[^\n]*\b(?:qDebug|qWarning|qInfo|qCritical)\b[^\n]*}gm) {
    my ($from, $len) = ($-[0], $+[0] - $-[0]);
    substr($text, $from, $len) = " " x $len;
    substr($blank, $from, $len) = " " x $len;
  }
  while ($text =~ /"((?:[^"\\\n]|\\.)*\p{Han}(?:[^"\\\n]|\\.)*)"/g) {
    my ($lit, $at) = ($1, $-[0]);
    next if $lit =~ /微软雅黑/;
    my ($depth, $i) = (0, $at - 1);
    for (; $i >= 0; --$i) {
      my $c = substr($blank, $i, 1);
      if ($c eq ")") { ++$depth }
      elsif ($c eq "(") { last if $depth == 0; --$depth }
      elsif ($depth == 0 && $c =~ /[;{}]/) { $i = -1; last }
    }
    next if $i >= 0 && substr($blank, 0, $i) =~ /(?:\btr|\btranslate|QT_TR_NOOP|QT_TRANSLATE_NOOP)\s*$/;
    my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
    print "$ARGV:$line: \"$lit\"\n";
  }')
while IFS= read -r line; do [ -n "$line" ] && fail "not translatable: $line"; done <<<"$found"

[ "$failures" -eq 0 ] || { echo "$failures text(s) without English; run scripts/update-translations.sh and write their English in translations/tarnwick_en.ts"; exit 1; }
echo "every interface text has its English"
