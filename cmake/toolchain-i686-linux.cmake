# A 32-bit x86 Linux build on a 64-bit x86 Linux host with the multilib
# compiler (Debian: g++-multilib). Its programs run natively where the kernel
# has a 32-bit mode, otherwise through qemu-i386 registered with binfmt_misc;
# either way they start like any other program, so the end-to-end tests need no
# launcher. Marked as a cross build: GoogleTest is then built from its sources
# with these flags, since the distribution's copy is 64-bit only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
