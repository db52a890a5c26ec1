# Cross-compiles KORVA for Windows with mingw-w64 (posix thread model), linked
# statically so that korva.exe needs no DLL beyond the system's own.
# Test programs run under Wine: ctest starts them through the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KORVA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
