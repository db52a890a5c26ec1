#!/bin/sh
# Lets this host start 32-bit x86 Linux programs through qemu-i386 where its
# kernel cannot run them itself (needs root).
#   binfmt-i386.sh register    prints "registered" when it made the entry, and
#                              nothing when none was needed or one existed
#   binfmt-i386.sh unregister  removes the entry of that name
#   binfmt-i386.sh suspend     turns off every enabled entry for 32-bit x86
#                              programs, whoever made it, and prints their names
#   binfmt-i386.sh resume N..  turns the entries named back on
# An entry is consulted before the kernel's own loader, so while one is on even
# a host with a 32-bit mode runs such programs through the emulator: the 32-bit
# Wine suite takes hours that way, and suspending them tells the native answer.
# The caller keeps what "register" printed and unregisters only then, so that an
# entry someone else made stays.
set -eu
here=$(dirname "$0")
dir=/proc/sys/fs/binfmt_misc
name=korva-i386
case "${1:-}" in
  register)
    if sh "$here/can-run-32bit.sh"; then exit 0; fi
    qemu=$(command -v qemu-i386 || true)
    if [ -z "$qemu" ]; then
      echo "binfmt-i386: no qemu-i386 (Debian: qemu-user)" >&2
      exit 1
    fi
    if [ ! -e "$dir/register" ]; then
      mount -t binfmt_misc binfmt_misc "$dir"
    fi
    # Any entry for i386 ELF programs already there (qemu-user-binfmt's own,
    # for one) is left as it is.
    for entry in "$dir"/*; do
      case "$(basename "$entry")" in register | status) continue ;; esac
      if grep -q '^magic 7f454c46010101000000000000000000020003' "$entry" 2>/dev/null; then exit 0; fi
    done
    # ELF, 32-bit, little-endian, executable or shared object, machine 386.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':%s:M::%s:%s:%s:\n' "$name" "$magic" "$mask" "$qemu" >"$dir/register"
    if ! sh "$here/can-run-32bit.sh"; then
      echo -1 >"$dir/$name"
      echo "binfmt-i386: registered $qemu, and still no 32-bit program runs" >&2
      exit 1
    fi
    echo registered
    ;;
  unregister)
    if [ -e "$dir/$name" ]; then echo -1 >"$dir/$name"; fi
    ;;
  suspend)
    [ -e "$dir/status" ] || exit 0
    for entry in "$dir"/*; do
      case "$(basename "$entry")" in register | status) continue ;; esac
      if grep -qx enabled "$entry" 2>/dev/null &&
        grep -q '^magic 7f454c46010101000000000000000000020003' "$entry" 2>/dev/null; then
        echo 0 >"$entry"
        basename "$entry"
      fi
    done
    ;;
  resume)
    shift
    for entry in "$@"; do
      if [ -e "$dir/$entry" ]; then echo 1 >"$dir/$entry"; fi
    done
    ;;
  *)
    echo "usage: $0 register|unregister|suspend|resume NAME..." >&2
    exit 2
    ;;
esac
