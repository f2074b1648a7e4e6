// The installation's MRC (manufacturer registration code): from LPFR_MRC, else the device serial kept
// in the data folder, made once and written atomically.
#pragma once

#include <filesystem>
#include <string>

namespace lpfr {

// Never fails: a folder that cannot be read or written still yields an MRC for this run.
[[nodiscard]] std::string resolve_mrc(const std::filesystem::path& data_dir);

}  // namespace lpfr
