#!/bin/sh
# The library for 64-bit Windows, as its users get it: built static and as a
# DLL with mingw-w64, installed into scratch prefixes, both examples built
# against each installed CMake package (as C++17, with every warning an error)
# and run under Wine. The DLL must export the public API and nothing else, and
# need no DLL beyond the system's own.
# Usage: check-example-windows.sh <linux build folder with korva>
set -eu
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
korva="$here/$build/korva"
. "$here/tools/example-common.sh"
toolchain="$here/cmake/toolchain-x86_64-w64-mingw32.cmake"
scratch=$(mktemp -d)
strict="-Wall -Wextra -pedantic -Werror"
export WINEDEBUG=${WINEDEBUG:--all}
wine=""
for candidate in /usr/lib/wine/wine64 wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$candidate
    break
  fi
done
if [ -z "$wine" ]; then
  echo "Wine not found: install wine to run the Windows examples" >&2
  exit 1
fi
# One server for every start below, ended here when it was started here.
own_server=0
if wineserver -p </dev/null >/dev/null 2>&1; then own_server=1; fi
trap 'if [ "$own_server" = 1 ]; then wineserver -k; fi; rm -rf "$scratch"' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

cd "$scratch"
for kind in static shared; do
  shared=OFF
  [ $kind = shared ] && shared=ON
  cmake -S "$here" -B "build-$kind" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
    -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
  # The library and the program: the install takes both.
  cmake --build "build-$kind" --target korva_library korva -j 2 >/dev/null
  prefix="$scratch/prefix-$kind"
  cmake --install "build-$kind" --prefix "$prefix" >/dev/null

  for example in list_members pack_folder; do
    cmake -S "$here/examples/$example" -B "$example-$kind" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -Dkorva_DIR="$prefix/lib/cmake/korva" -DCMAKE_CXX_FLAGS="$strict" >/dev/null
    cmake --build "$example-$kind" >/dev/null
  done
  run="$scratch/run-$kind"
  mkdir -p "$run"
  cp "list_members-$kind/list_members.exe" "pack_folder-$kind/pack_folder.exe" "$run"
  # A DLL is found beside the program that loads it.
  [ $kind = shared ] && cp "$prefix/bin/libkorva.dll" "$run"
  cd "$run"
  make_example_tree
  "$wine" pack_folder.exe tree packed.viv unpacked </dev/null > packed.txt
  diff -r tree unpacked
  "$korva" -L packed.viv 2>/dev/null | cmp - names.txt
  "$wine" list_members.exe packed.viv copy.viv </dev/null | tr -d '\r' | cut -d' ' -f1 | cmp - names.txt
  "$korva" -L copy.viv 2>/dev/null | cmp - names.txt
  "$korva" +l copy.viv 2>/dev/null | grep -q '^BIGVIV format detected.$'
  cd "$scratch"

  if [ $kind = shared ]; then
    dll="$prefix/bin/libkorva.dll"
    if x86_64-w64-mingw32-objdump -p "$dll" | grep 'DLL Name:' | grep -v -i -E 'KERNEL32|msvcrt|USER32|ADVAPI32'; then
      echo "libkorva.dll needs a DLL that Windows does not bring (above)" >&2
      exit 1
    fi
    # The export table's names, demangled: each is the public API's.
    x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | c++filt |
      sed -E 's/^(typeinfo name for|typeinfo for|vtable for) //' > exported.txt
    check_public_exports exported.txt libkorva.dll
  fi
  echo "Windows examples built against the installed $kind library and run under Wine: ok"
done
