#!/bin/sh
# The tool's main job on data this script makes: the command line and its exit codes.
set -u
korva=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

show() {
  echo "\$ korva $*"
  "$korva" "$@"
  echo "(exit code $?)"
  echo
}

show -h
show -s -h
show -e a.viv
show a.viv
