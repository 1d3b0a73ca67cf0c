# Cross-compiles the launcher for 64-bit Windows with mingw-w64 (posix threads). Programs are
# linked statically so that they run under wine, or on a bare Windows, without extra DLLs.
# Configure with -DPEXO_BUILD_CLIENT=OFF: there is no Qt for this target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the Windows test programs through wine when it is there.
find_program(PEXO_WINE NAMES wine wine64)
if(PEXO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PEXO_WINE})
endif()
