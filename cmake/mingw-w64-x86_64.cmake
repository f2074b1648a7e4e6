# Cross-builds for 64-bit Windows with Debian's mingw-w64. The -posix compilers: the default (win32
# threads) ones have no std::thread or std::mutex.
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Libraries come from scripts/windows-deps (TORVIK_WINDOWS_DEPS, by default build/windows-deps/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT TORVIK_WINDOWS_DEPS)
  if(DEFINED ENV{TORVIK_WINDOWS_DEPS})
    set(TORVIK_WINDOWS_DEPS "$ENV{TORVIK_WINDOWS_DEPS}")
  else()
    set(TORVIK_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
  endif()
endif()
get_filename_component(TORVIK_WINDOWS_DEPS "${TORVIK_WINDOWS_DEPS}" ABSOLUTE)
set(TORVIK_WINDOWS_DEPS "${TORVIK_WINDOWS_DEPS}" CACHE PATH "The cross-built dependencies (scripts/windows-deps)")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVIK_WINDOWS_DEPS)

# Headers and libraries from mingw's own tree and the dependency prefix only: the build machine's
# /usr/include would shadow mingw's headers.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${TORVIK_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${TORVIK_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine (through wine-run, which keeps wine's background processes off ctest's
# output pipe); the test stage gives it a private WINEPREFIX.
find_program(TORVIK_WINE wine)
if(TORVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${TORVIK_WINE}")
endif()
