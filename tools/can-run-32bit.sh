#!/bin/sh
# Exits 0 when this host can execute 32-bit x86 Linux programs, which the
# 32-bit Wine loader is. Some virtual machines' kernels offer no 32-bit mode
# at all; there any 32-bit program fails with "Exec format error", and it is
# better to know that before installing the 32-bit Wine packages.
# The probe is the smallest such program: one ELF header, one loadable
# segment, and three instructions (eax = 1, ebx = 0, int 0x80: exit(0)).
set -eu
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000' >"$probe"
# e_type EXEC, e_machine 386, e_version 1, e_entry 0x08048054, e_phoff 52,
# e_shoff 0, e_flags 0, e_ehsize 52, e_phentsize 32, e_phnum 1, no sections
printf '\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000' >>"$probe"
printf '\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000' >>"$probe"
# PT_LOAD of the whole 93-byte file at 0x08048000, read and execute
printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010' >>"$probe"
printf '\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000' >>"$probe"
printf '\270\001\000\000\000\061\333\315\200' >>"$probe"
chmod +x "$probe"
"$probe" 2>/dev/null
