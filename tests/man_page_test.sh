#!/bin/sh
# The manual page formats without a single warning from man. Where man is not
# installed (Debian: man-db) there is nothing to ask: the test says so and ends
# with 77, which ctest reports as skipped.
# Usage: man_page_test.sh <source folder>
set -u
page=$1/doc/korva.1
if ! command -v man >/dev/null 2>&1; then
  echo "SKIPPED: man is not installed (Debian: man-db), so the page cannot be checked"
  exit 77
fi
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "FAILED: man --warnings -l doc/korva.1 warns:" >&2
  printf '%s\n' "$warnings" >&2
  exit 1
fi
# man prints nothing for a page it cannot find or read: make sure it read this one.
man -l "$page" 2>/dev/null | grep -q 'korva' || { echo "FAILED: man did not format $page" >&2; exit 1; }
echo "man page: no warnings"
