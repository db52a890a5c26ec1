#!/bin/sh
# Installs KORVA into a scratch prefix, builds examples/list_members against the
# installed package with find_package(korva), and runs it on a small archive.
set -eu
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$here/examples/list_members" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/build" >/dev/null
cd "$scratch"
"$here/$build/korva" -s -n demo.viv 2>/dev/null
printf 'abcdabcdabcdabcdabcd' > one.txt
printf 'second member' > two.txt
"$here/$build/korva" -s +a demo.viv one.txt two.txt 2>/dev/null
"$scratch/build/list_members" demo.viv copy.viv > listed.txt
printf 'one.txt 14 20\ntwo.txt 20 13\n' > expected.txt
cmp listed.txt expected.txt
printf 'one.txt\ntwo.txt\n' > expected.names
"$here/$build/korva" -L copy.viv 2>/dev/null | cmp - expected.names
"$here/$build/korva" +l copy.viv 2>/dev/null | grep -q '^BIGVIV format detected.$'
echo "example built against the installed package: ok"
