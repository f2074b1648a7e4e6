// The installation's MRC (manufacturer registration code): product code, product version code and
// device serial joined by "-". LPFR_MRC imposes one; otherwise the device serial is minted once, kept
// in the data folder's "device-serial" file (written atomically) and read on every later start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace lpfr {

// The product code of this build: two ASCII letters or digits, the same for every installation.
inline constexpr std::string_view kProductCode = "TV";
inline constexpr std::string_view kProductVersionCode = "0001";
inline constexpr std::size_t kMaxDeviceSerialLength = 32;
inline constexpr std::string_view kDeviceSerialFileName = "device-serial";

// Never fails: every problem is logged (target "lpfr::card") and worked around, so that a folder that
// cannot be read or written still yields an MRC for this run.
[[nodiscard]] std::string resolve_mrc(const std::filesystem::path& data_dir);

// 1 to 32 characters, each from 0x21 to 0x7E and none of them "-".
[[nodiscard]] bool is_usable_device_serial(std::string_view serial);
// Three parts split at "-": 2 and 4 ASCII letters or digits, then 1 to 32 characters from 0x21 to 0x7E.
[[nodiscard]] bool is_conforming_mrc(std::string_view mrc);
// A random (version 4) UUID as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string mint_device_serial();

}  // namespace lpfr
