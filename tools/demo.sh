#!/bin/sh
# A round trip on files this script makes: create an archive, add files
# (compressed), list it, convert it through its three forms, extract everything
# decompressed into a folder, and compare each file with its original. Then a
# modder's day: pack the folder with its paths, extract it where asked, check
# the archive, read one member through a pipe and list it for a script.
set -eu
korva=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# An argument as a user must type it at a POSIX shell: masks and anything else
# the shell would expand or split go in quotes (double quotes where they
# suffice, as the README writes them).
shell_word() {
  case $1 in
    '' | *[!A-Za-z0-9_./+=:,@%-]*)
      case $1 in
        *[\"\$\`\\!]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
        *) printf '"%s"' "$1" ;;
      esac
      ;;
    *) printf '%s' "$1" ;;
  esac
}

run() {
  line='$ korva'
  for arg in "$@"; do line="$line $(shell_word "$arg")"; done
  printf '%s\n' "$line"
  set +e
  "$korva" "$@" 2>/dev/null
  code=$?
  set -e
  echo "(exit code $code)"
  echo
  return 0
}

# Some loose files: text, a repetitive "image", and bytes that do not compress.
mkdir -p art/cars text
i=0
while [ $i -lt 40 ]; do echo "line $i of a small text file that repeats itself a little"; i=$((i + 1)); done > text/readme.txt
awk 'BEGIN { for (y = 0; y < 64; y++) for (x = 0; x < 256; x++) printf "%c", (x * y) % 200 + 32 }' > art/cars/car1.fsh
awk 'BEGIN { for (y = 0; y < 64; y++) for (x = 0; x < 256; x++) printf "%c", (x + y) % 90 + 32 }' > art/cars/car2.fsh
head -c 3000 /dev/urandom > art/noise.bin
cp art/cars/car1.fsh art/cars/car1.fsh.orig

run -h
run -n game.viv
run +a game.viv "art/**" "text/*.txt"
run -l game.viv
run -f game.viv "*.fsh"
run -V game.viv
run +l game.viv
run -v game.viv
run +v game.viv
run -d game.viv "*.orig"
run -L game.viv
run -r -E game.viv "*"

status=0
for f in art/cars/car1.fsh art/cars/car2.fsh art/noise.bin text/readme.txt; do
  name=$(basename "$f")
  if cmp -s "$f" "game/$name"; then
    echo "same bytes: $f and game/$name"
  else
    echo "DIFFERENT: $f and game/$name"
    status=1
  fi
done
run -c art/cars/car2.fsh
run -u art/cars/car2.fsh
cmp -s art/cars/car2.fsh game/car2.fsh && echo "compress then uncompress gives back art/cars/car2.fsh" || status=1
echo

run -n mod.big
run --keep-paths +a mod.big "art/**" "text/*.txt"
run --output-dir=unpacked -E mod.big "*"
if diff -r art unpacked/art >/dev/null && diff -r text unpacked/text >/dev/null; then
  echo "same tree: art/ and text/ came back whole in unpacked/"
else
  echo "DIFFERENT: the tree in unpacked/"
  status=1
fi
run --test mod.big
printf '%s\n' '$ korva --stdout -E mod.big text/readme.txt | cksum'
piped=$("$korva" --stdout -E mod.big text/readme.txt 2>/dev/null | cksum)
echo "$piped"
[ "$piped" = "$(cksum <text/readme.txt)" ] && echo "the same checksum as text/readme.txt" || status=1
echo
run --json -L mod.big
exit $status
