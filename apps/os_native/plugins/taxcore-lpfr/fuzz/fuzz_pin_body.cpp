// libFuzzer entry over lpfr::fuzz::pin_body (fuzz_entries.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_entries.hpp"

// Passes the fuzzer's bytes to pin_body as a sized view without copying, so zero bytes and empty
// input arrive unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lpfr::fuzz::pin_body(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
