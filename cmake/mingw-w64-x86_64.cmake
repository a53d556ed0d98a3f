# Cross-compiling for Windows x64 with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need). Used for the Windows Qt (scripts/build-windows-qt) and for
# the project's own Windows build (preset "windows"), which passes the Qt's folder as
# MEDIATEKA_WINDOWS_QT.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(MEDIATEKA_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${MEDIATEKA_WINDOWS_QT})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MEDIATEKA_WINDOWS_QT)
# Programs run on the build machine; libraries, headers and packages are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
