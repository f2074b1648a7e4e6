// libFuzzer entry over lpfr::fuzz::command_payloads (fuzz_entries.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_entries.hpp"

// Passes the fuzzer's bytes on uncopied, as text with no terminator; a broken promise aborts,
// never returns nonzero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lpfr::fuzz::command_payloads(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
