# The Windows build (mingw-w64, cmake/mingw-w64-x86_64.cmake): the libraries of scripts/windows-deps,
# linked statically, so that a test program runs under wine or on Windows without DLLs beside it.

# Windows 10 APIs; windows.h without its min and max macros (they break std::min and numeric_limits).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
                        U_STATIC_IMPLEMENTATION CURL_STATICLIB)
add_link_options(-static)

# No pkg-config module of the build machine: its .pc files name Linux headers and libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TORVIK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The static OpenSSL and ICU archives need their system libraries, and ICU its data archive.
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${TORVIK_WINDOWS_DEPS}")
set(ICU_ROOT "${TORVIK_WINDOWS_DEPS}")

# Test programs are listed when ctest runs (under wine), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
