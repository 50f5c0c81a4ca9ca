# 32-bit Windows with Debian's MinGW-w64 cross compilers (g++-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
# The tests of this build run under Wine (tests/win32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOBJ_MINGW_TRIPLET i686-w64-mingw32)
# The compilers of the Win32 thread model, whatever the system's default: the
# library starts no thread, and this model needs no winpthread DLL beside it.
set(CMAKE_C_COMPILER ${TOBJ_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TOBJ_MINGW_TRIPLET}-g++-win32)

# Headers and libraries come from the MinGW sysroot only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TOBJ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# NT 4.0 runs on the 486 and the Pentium too: code for the Pentium (i586), with
# no instruction of the Pentium Pro or later (CMOV, FCOMI, FCMOV, SSE). The
# compilers' default target is the Pentium Pro; Win32.DllHoldsNoInstructionAfterThePentium
# checks the DLL, the runtime linked into it included (src/CMakeLists.txt keeps
# MinGW's prebuilt formatting out of it).
set(CMAKE_C_FLAGS_INIT "-march=i586")
set(CMAKE_CXX_FLAGS_INIT "-march=i586")
