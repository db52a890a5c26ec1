# Shared by the mingw-w64 toolchain files; KORVA_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${KORVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs next to the executables, nor next
# to the library's own DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# The "wine" launcher runs 64-bit programs too, but only when the 32-bit
# loader works on the host; the 64-bit loader is taken directly when present.
if(KORVA_MINGW_TRIPLET STREQUAL "x86_64-w64-mingw32")
  find_program(KORVA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT KORVA_WINE)
    find_program(KORVA_WINE NAMES wine64 wine)
  endif()
else()
  find_program(KORVA_WINE NAMES wine)
endif()
if(KORVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVA_WINE})
endif()
