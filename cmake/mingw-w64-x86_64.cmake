# Cross build for 64-bit Windows with mingw-w64 (Debian packages g++-mingw-w64-x86-64-posix and
# binutils-mingw-w64-x86-64). The posix thread model is required: with the win32 model the
# compiler has no std::thread. Everything is linked statically, so SEND.EXE needs no runtime DLL
# beside the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SEND_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SEND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SEND_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SEND_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SEND_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${SEND_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 reports overlapping copies inside libstdc++'s own string code when it inlines it at
# -O2 and above (GCC bug 105329), which -Werror turns into a failed build of correct code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# libgcc, libstdc++ and winpthread go into the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs built here run under Wine.
find_program(SEND_WINE_EXECUTABLE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SEND_WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SEND_WINE_EXECUTABLE})
endif()
