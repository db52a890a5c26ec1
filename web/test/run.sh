#!/bin/sh
# make web-test: the page's end-to-end tests in the installed Chromium, against
# the native korva and library of BUILD. Usage: sh web/test/run.sh BUILD WEB_BUILD
set -eu
build=$1
web=$2
cd "$(dirname "$0")/../.."

browser=${KORVA_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$browser" ]; then
  echo "$browser not found: install Chromium (Debian: apt-get install chromium) or set KORVA_CHROMIUM" >&2
  exit 1
fi
command -v node >/dev/null 2>&1 || { echo "node not found (Debian: nodejs, npm)" >&2; exit 1; }
# The test runner is pinned by the lock file; an installed copy that matches it is used as it is.
if ! (cd web/test && npm ls --silent >/dev/null 2>&1); then
  (cd web/test && npm ci --no-audit --no-fund --silent)
fi

# The reference: the same edits made by the native library.
c++ -std=c++17 -O2 -Wall -Wextra -Werror -Iinclude -I"$build/generated" web/test/edits.cc "$build/libkorva.a" \
  -pthread -o "$web/edits"

rm -rf "$web/test-shots"
mkdir -p "$web/test-shots"
KORVA_CHROMIUM="$browser" node web/test/e2e.mjs --korva "$build/korva" --edits "$web/edits" --site "$web/site" \
  --shots "$web/test-shots" --data tests/data/real
