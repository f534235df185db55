# Cross-compiles for 32-bit Windows with MinGW-w64 (Debian g++-mingw-w64-i686), posix thread model.
#   cmake --preset windows-x86     (or: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake ...)
# Test programs run under Wine when it is installed; WINEPREFIX and WINEDEBUG are set per test.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KIVO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KIVO_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KIVO_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KIVO_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${KIVO_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")

# Look for headers and libraries only in the cross environment, programs only on the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${KIVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KIVO_WINE_PROGRAM NAMES wine)
  if(KIVO_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIVO_WINE_PROGRAM})
  endif()
endif()
