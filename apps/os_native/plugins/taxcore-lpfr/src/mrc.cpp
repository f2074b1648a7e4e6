/*
 * Answers with the text of LPFR_MRC; a variable set to nothing counts as unset.
 */
#include "mrc.hpp"

#include <cstdlib>

namespace lpfr {

std::string resolve_mrc(const std::filesystem::path& /*data_dir*/) {
  if (const char* env = std::getenv("LPFR_MRC"); env != nullptr && *env != '\0') {
    return env;
  }
  return "00-0000-00000000";
}

}  // namespace lpfr
