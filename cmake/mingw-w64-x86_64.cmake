# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers. The posix-threads flavour:
# Qt 6 needs std::thread and friends, which the win32 flavour lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVELTA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVELTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVELTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVELTA_MINGW_TRIPLE}-windres)

# Libraries and headers only from the target's tree (and the prefixes the build adds to the
# root path, such as Qt's); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KVELTA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
