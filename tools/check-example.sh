#!/bin/sh
# Installs KORVA twice into scratch prefixes, with the static and with the shared
# library, builds the examples against each (as C++17, with every warning an
# error: the public headers must not cause one), list_members once through the
# CMake package and once through pkg-config, and runs what was built: a small
# archive listed and copied, a folder tree packed and unpacked. The shared
# library must export the public API and nothing else: no symbol outside korva::.
set -eu
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
korva="$here/$build/korva"
. "$here/tools/example-common.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
strict="-Wall -Wextra -pedantic -Werror"

cd "$scratch"
"$korva" -s -n demo.viv 2>/dev/null
printf 'abcdabcdabcdabcdabcd' > one.txt
printf 'second member' > two.txt
"$korva" -s +a demo.viv one.txt two.txt 2>/dev/null
printf 'one.txt 14 20\ntwo.txt 20 13\n' > expected.txt
printf 'one.txt\ntwo.txt\n' > expected.names

# Runs a built example on demo.viv and checks what it printed and wrote.
check_run() {
  rm -f copy.viv
  "$@" demo.viv copy.viv > listed.txt
  cmp listed.txt expected.txt
  "$korva" -L copy.viv 2>/dev/null | cmp - expected.names
  "$korva" +l copy.viv 2>/dev/null | grep -q '^BIGVIV format detected.$'
}

for kind in static shared; do
  if [ $kind = static ]; then
    from="$here/$build"
  else
    from="$scratch/build-shared"
    cmake -S "$here" -B "$from" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
      -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF >/dev/null
    cmake --build "$from" -j 2 >/dev/null
  fi
  prefix="$scratch/prefix-$kind"
  cmake --install "$from" --prefix "$prefix" >/dev/null

  cmake -S "$here/examples/list_members" -B "$scratch/example-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$strict" >/dev/null
  cmake --build "$scratch/example-$kind" >/dev/null
  LD_LIBRARY_PATH="$prefix/lib" check_run "$scratch/example-$kind/list_members"

  cmake -S "$here/examples/pack_folder" -B "$scratch/pack-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$strict" >/dev/null
  cmake --build "$scratch/pack-$kind" >/dev/null
  rm -rf unpacked packed.viv
  make_example_tree
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/pack-$kind/pack_folder" tree packed.viv unpacked > packed.txt
  diff -r tree unpacked
  "$korva" -L packed.viv 2>/dev/null | cmp - names.txt
  grep -q '^art/cars/red.fsh 28 -> ' packed.txt

  cmake -S "$here/examples/find_name" -B "$scratch/find-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$strict" >/dev/null
  cmake --build "$scratch/find-$kind" >/dev/null
  rm -rf spaced spaced.viv spaced-out
  mkdir -p "spaced/data"
  printf 'old settings' > "spaced/data/old file.ini"
  printf 'new settings' > "spaced/data/old"
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/pack-$kind/pack_folder" spaced spaced.viv spaced-out >/dev/null
  LD_LIBRARY_PATH="$prefix/lib" "$scratch/find-$kind/find_name" spaced.viv "data/old file.ini" > found.txt
  printf 'variant BIGF\nvariant BIG4\nvariant BIGH\nvariant C0FB\n' > found.expected
  printf "'data/old file.ini' is member 1\n" >> found.expected
  # The same figures as the command line's layout listing shows.
  layout=$("$korva" +l spaced.viv 2>/dev/null | sed -n 's/^ *\([0-9]*\) Data Bytes *\([0-9]*\) Data Pad *\([0-9]*\) Hdr Pad.*/\1 \2 \3/p')
  set -- $layout
  sum=$("$korva" +l spaced.viv 2>/dev/null | sed -n 's/^Sum \([0-9]*\), Diff .*, vsize \([0-9]*\),.*/\1 of \2/p')
  printf '2 members, %s data bytes, %s padding, sum %s\n' "$1" "$(($2 + $3))" "$sum" >> found.expected
  diff found.expected found.txt
  if LD_LIBRARY_PATH="$prefix/lib" "$scratch/find-$kind/find_name" nope.big x > missing.txt; then exit 1; fi
  grep -q "^cannot open 'nope.big': No such file or directory$" missing.txt

  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs korva)
  # shellcheck disable=SC2086
  c++ -std=c++17 $strict "$here/examples/list_members/main.cc" -o "list_members-pc-$kind" $flags
  LD_LIBRARY_PATH="$prefix/lib" check_run "./list_members-pc-$kind"

  if [ $kind = shared ]; then
    # Every defined dynamic symbol, demangled: each must be the public API's
    # (korva::..., or the type information or tables of its classes). A
    # standard-library template instance among them would bind to a program's
    # own copy of it, so it fails the check as any other stray name does.
    nm -DC --defined-only "$prefix"/lib/libkorva.so | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
      sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for|non-virtual thunk to) //' \
      > exported.txt
    check_public_exports exported.txt "the shared library"
  fi
  echo "example built against the installed $kind library (CMake package and pkg-config): ok"
done
