#!/bin/sh
# Fails when a Windows executable imports a DLL that Windows does not ship:
# korva.exe is linked statically so that it runs wherever it is copied.
set -eu
status=0
for exe in "$@"; do
  bad=0
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $dlls; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|shell32.dll|ntdll.dll) ;;
      *) echo "$exe needs $dll, which is not part of Windows" >&2; bad=1 ;;
    esac
  done
  if [ "$bad" = 0 ]; then echo "$exe imports only system DLLs:" $dlls; else status=1; fi
done
exit $status
