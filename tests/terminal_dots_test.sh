#!/bin/sh
# Progress dots that end a run on a terminal get their line end, so that the
# shell's prompt starts a line of its own; written to a file or a pipe, the
# output stays byte for byte what it was (the dots last, no line end). The
# terminal is a pseudo-terminal that script(1) makes; where it is missing the
# test says so and ends with 77, which ctest reports as skipped.
# Usage: terminal_dots_test.sh <korva>
set -u
korva=$1
# Run from a folder of its own: a relative path is made absolute first.
case $korva in /*) ;; *) korva=$(pwd)/$korva ;; esac
if ! command -v script >/dev/null 2>&1; then
  echo "SKIPPED: script(1) is not installed (Debian: bsdutils), so no terminal can be made"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# 40,000 bytes: three blocks of the encoder, three dots.
i=0
while [ $i -lt 1000 ]; do
  printf 'line %04d of a text that compresses well enough\n' $i
  i=$((i + 1))
done | head -c 40000 >t.txt
"$korva" -s -n a.viv 2>/dev/null || exit 1
piped=$("$korva" --no-banner +a a.viv t.txt | od -An -c | tr -s ' \n' ' ')
expected_piped=" A d d i n g * ' t . t x t ' \\n . . . "
if [ "$piped" != "$expected_piped" ]; then
  echo "FAILED: to a pipe: [$piped], not [$expected_piped]" >&2
  exit 1
fi
# The terminal turns each line end into \r\n.
shown=$(script -qec "'$korva' --no-banner +a a.viv t.txt" /dev/null | od -An -c | tr -s ' \n' ' ')
expected_shown=" A d d i n g * ' t . t x t ' - r e p l a c i n g \\r \\n . . . \\r \\n "
if [ "$shown" != "$expected_shown" ]; then
  echo "FAILED: on a terminal: [$shown], not [$expected_shown]" >&2
  exit 1
fi
echo "progress dots: a line end on a terminal, none in a pipe"
