// Setting and clearing an environment variable for a test: Windows' C library has no setenv or
// unsetenv (an empty value there removes the variable).
#pragma once

#include <cstdlib>

namespace lpfr::testing {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace lpfr::testing
