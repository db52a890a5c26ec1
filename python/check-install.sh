#!/bin/sh
# Installs the module with pip as the README says, offline (--no-index: nothing
# may come from an index), into a fresh virtual environment of each Python
# given, and imports it there from another folder: compress, an archive made,
# saved and read back. Usage: python/check-install.sh PYTHON...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
n=0
for python in "$@"; do
  n=$((n + 1))
  env="$scratch/env$n"
  echo "== pip install ./python for $python"
  if ! "$python" -m venv "$env"; then
    echo "check-install: $python cannot make a virtual environment (Debian: python3-venv)" >&2
    status=1
    continue
  fi
  if ! (cd "$here/.." && "$env/bin/python" -m pip install -q --no-index ./python); then
    echo "check-install: pip install ./python failed for $python" >&2
    status=1
    continue
  fi
  if ! (cd "$env" && "$env/bin/python" - <<'PY'
import korva, os, sys
data = b"offline install " * 1000
assert korva.decompress(korva.compress(data)) == data
with korva.Archive.create("check.viv") as archive:
    archive.add("a/b.txt", data)
    archive.save()
with korva.Archive.open("check.viv") as archive:
    assert archive.read("a/b.txt") == data and archive[0].compressed
assert os.path.dirname(korva.__file__).startswith(sys.prefix)
print("korva %s for Python %s in %s: ok" % (korva.__version__, sys.version.split()[0], sys.prefix))
PY
  ); then
    echo "check-install: the installed module failed for $python" >&2
    status=1
  fi
done
exit $status
