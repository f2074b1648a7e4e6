/*
 * Sets the core-file limit to zero and then clears the dumpable flag, returning at the first
 * failing call with its `errno`, read before another call can change it.
 */
#include "utils/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace lpfr {

Result<void> refuse_core_dumps() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return tl::unexpected(IoFailure{std::error_code(errno, std::generic_category()), "refusing core files"});
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return tl::unexpected(IoFailure{std::error_code(errno, std::generic_category()), "marking the process not dumpable"});
  }
  return {};
}

}  // namespace lpfr
