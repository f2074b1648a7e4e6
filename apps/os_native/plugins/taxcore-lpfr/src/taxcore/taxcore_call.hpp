// A TaxCore call with the token's one refresh: when TaxCore answers 401 the refused token is dropped,
// one new token is fetched and the call is made once more with it. A second 401 comes back as it
// came; the caller treats it as TaxCore unavailable.
#pragma once

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>

#include "taxcore/taxcore_api.hpp"

namespace lpfr {

[[nodiscard]] inline bool is_unauthorized(const LpfrError& e) {
  const auto u = taxcore_api::unavailable(e);
  return u && u->status == 401;
}

// `call(token)` returns awaitable<Result<T>>; `token` holds the token used last when this returns.
// `lpfr` is the processor facade: drop_token(text) and get_valid_token() are what this uses of it.
template <class Lpfr, class Call>
auto call_with_refresh(Lpfr& lpfr, std::string& token, Call call) -> decltype(call(token)) {
  auto first = call(token);
  auto answer = co_await std::move(first);
  if (answer || !is_unauthorized(answer.error())) {
    co_return answer;
  }
  taxcore_api::logger()->warn("TaxCore refused the token (401 Unauthorized); fetching a new one");
  lpfr.drop_token(token);
  auto fetch = lpfr.get_valid_token();
  auto fresh = co_await std::move(fetch);
  if (!fresh) {
    co_return answer;
  }
  token = fresh->token;
  auto again = call(token);
  co_return co_await std::move(again);
}

}  // namespace lpfr
