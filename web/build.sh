#!/bin/sh
# Builds the page: the library and its binding with Debian's emscripten (the
# target korva_web of web/CMakeLists.txt), and the page's own files beside
# them, all in BUILD/site.
# Usage: sh web/build.sh BUILD JOBS
set -eu
build=${1:-build-web}
jobs=${2:-2}
cd "$(dirname "$0")/.."

if ! command -v em++ >/dev/null 2>&1; then
  echo "em++ not found: install emscripten and node-acorn (Debian: apt-get install emscripten node-acorn)" >&2
  exit 1
fi
# em++ runs its JavaScript optimizer under node, which must find acorn where
# Debian installs node modules.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

# The library turns std::bad_alloc into an error code: without exception
# support a failed allocation would end the module instead. (Debian's
# emscripten ships its system libraries for these JavaScript-based exceptions.)
mkdir -p "$build"
emcmake cmake -S . -B "$build/cmake" -DCMAKE_BUILD_TYPE=Release -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fexceptions" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build/cmake" --target korva_web -j "$jobs" >"$build/build.log" ||
  { cat "$build/build.log"; exit 1; }

site="$build/site"
mkdir -p "$site"
cp "$build/cmake/web/korva.js" "$build/cmake/web/korva.wasm" "$site/"
cp web/site/*.html web/site/*.css web/site/*.js "$site/"
echo "The page is in $site"
