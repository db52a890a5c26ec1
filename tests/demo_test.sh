#!/bin/sh
# tools/demo.sh (make demo) with the built korva: it succeeds, its round trip
# gives every file back, and each command it shows is written as a user must
# type it at a shell: masks quoted, so that pasting the line runs what the demo
# ran.
# Usage: demo_test.sh <source folder> <korva>
set -u
src=$1
korva=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

code=0
sh "$src/tools/demo.sh" "$korva" >"$scratch/out" 2>"$scratch/err" || code=$?
[ "$code" -eq 0 ] || fail "demo.sh ended with exit code $code: $(cat "$scratch/err")"

# The commands that carry masks, as the demo must print them.
for line in \
  '$ korva +a game.viv "art/**" "text/*.txt"' \
  '$ korva -f game.viv "*.fsh"' \
  '$ korva -d game.viv "*.orig"' \
  '$ korva -r -E game.viv "*"' \
  '$ korva -n game.viv' \
  '$ korva -c art/cars/car2.fsh' \
  '$ korva --keep-paths +a mod.big "art/**" "text/*.txt"' \
  '$ korva --test mod.big'; do
  grep -qxF "$line" "$scratch/out" || fail "the demo does not print the line: $line"
done

# No shown command leaves a wildcard outside quotes.
grep '^\$ korva' "$scratch/out" | sed -e 's/"[^"]*"//g' -e "s/'[^']*'//g" | grep '[*?]' >"$scratch/bare" &&
  fail "wildcards outside quotes: $(cat "$scratch/bare")"

# Pasted into a shell in a folder where the masks would match files, each shown
# line still hands korva the words the demo gave it: run them through sh with a
# stand-in korva that prints its arguments.
mkdir -p "$scratch/paste/art/cars" "$scratch/paste/text"
: >"$scratch/paste/art/cars/x.fsh"
: >"$scratch/paste/text/y.txt"
: >"$scratch/paste/z.orig"
: >"$scratch/paste/w.fsh"
grep '^\$ korva' "$scratch/out" | sed 's/^\$ korva //' >"$scratch/lines"
(
  cd "$scratch/paste" || exit 1
  while IFS= read -r words; do
    sh -c "korva() { printf '<%s>' \"\$@\"; echo; }; korva $words"
  done <"$scratch/lines"
) >"$scratch/pasted"
grep -qxF '<+a><game.viv><art/**><text/*.txt>' "$scratch/pasted" || fail "the +a line does not paste as typed: $(cat "$scratch/pasted")"
grep -qxF '<-r><-E><game.viv><*>' "$scratch/pasted" || fail "the -r -E line does not paste as typed: $(cat "$scratch/pasted")"

grep -q '^same bytes: art/cars/car1.fsh and game/car1.fsh$' "$scratch/out" || fail "the round trip does not report car1.fsh"
grep -q '^same tree: art/ and text/ came back whole in unpacked/$' "$scratch/out" || fail "the packed tree did not come back"
grep -q '^the same checksum as text/readme.txt$' "$scratch/out" || fail "the member through a pipe differs"
if grep -q DIFFERENT "$scratch/out"; then fail "the round trip changed a file: $(grep DIFFERENT "$scratch/out")"; fi

[ $failures -eq 0 ] || exit 1
echo "demo: every check passed"
