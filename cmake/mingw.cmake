# What both MinGW-w64 toolchain files share; MINGW_TRIPLE names the target (x86_64-w64-mingw32 or
# i686-w64-mingw32). Debian's -win32 compilers use Windows threads and need no DLL of their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only: the host's (GLFW, EGL, GLU, and
# /usr/include itself) are Linux's and must not be seen.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Maps over 2 GiB need 64-bit file offsets. MinGW's own printf family, not the system's older one,
# knows %zu and %lld on 32-bit Windows too. Static linking leaves no DLL to ship beside the .exe
# (a missing libstdc++ DLL would end the program silently with status 53).
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
