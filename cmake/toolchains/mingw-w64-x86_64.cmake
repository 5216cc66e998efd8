# Cross-builds for 64-bit Windows with Debian's mingw-w64 toolchain. The
# "posix" compilers are used for their thread model: it gives the C++ runtime
# std::thread and std::mutex (the "win32" one of GCC 12 lacks them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVIX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the toolchain's own root only; programs
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${HALVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine64 where it is installed.
find_program(HALVIX_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(HALVIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVIX_WINE64})
endif()
