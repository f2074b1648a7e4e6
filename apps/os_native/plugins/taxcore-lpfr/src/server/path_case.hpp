// Case-insensitive POS API paths: the leading segments of a request path (api, v3 and the resource
// name) are lower-cased, while later segments, such as a request id, keep their case. It lives with
// the POS server because the server is its only user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lpfr::pos_api {

// The path split at every "/" (empty pieces kept: a leading "/" gives an empty first piece, a trailing
// one an empty last piece, the empty path one empty piece); pieces 0 to 3 with their ASCII capitals
// lower-cased, later pieces unchanged. Letters outside ASCII keep their case.
[[nodiscard]] std::vector<std::string> lowercase_path_segments(std::string_view path);

// The path with its leading segments lower-cased, or nothing when that changes nothing (no ASCII
// capital at all, or capitals only in later segments).
[[nodiscard]] std::optional<std::string> normalize_path_case(std::string_view path);

}  // namespace lpfr::pos_api
