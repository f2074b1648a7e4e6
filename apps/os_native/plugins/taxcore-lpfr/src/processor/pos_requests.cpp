/*
 * Looks for an answer in the store first and in `unsaved_` second, and drops the map entry once
 * the store holds the answer. `m_` guards only the map and is not held during database calls, so
 * entries are looked up again after each one.
 */
#include "processor/pos_requests.hpp"

#include "utils/log.hpp"

namespace lpfr {

Result<std::optional<std::string>> PosRequestLedger::find(const Database& db, std::string_view request_id) {
  auto stored = db.get_pos_response(request_id);
  if (!stored) {
    return stored;
  }
  if (*stored) {
    // The recovery of a pending signing may have stored the answer meanwhile: nothing is left to keep.
    std::lock_guard l(m_);
    if (auto it = unsaved_.find(request_id); it != unsaved_.end()) {
      unsaved_.erase(it);
    }
    return stored;
  }
  std::string kept;
  {
    std::lock_guard l(m_);
    auto it = unsaved_.find(request_id);
    if (it == unsaved_.end()) {
      return std::optional<std::string>{};
    }
    // Copied under the lock, because the store write below runs without it.
    kept = it->second;
  }
  // If this write fails, the entry stays in the map for the next look-up, and the caller gets the
  // answer either way.
  if (db.store_pos_response(request_id, kept)) {
    std::lock_guard l(m_);
    if (auto it = unsaved_.find(request_id); it != unsaved_.end()) {
      unsaved_.erase(it);
    }
  }
  return std::optional<std::string>{std::move(kept)};
}

void PosRequestLedger::keep(const Database& db, std::string_view request_id, const std::string& answer_json) {
  auto saved = db.store_pos_response(request_id, answer_json);
  if (saved) {
    return;
  }
  named_logger("lpfr::api")
      ->error("could not store the answer of request {}: {}; it is kept until the store takes it", request_id,
              saved.error().display());
  std::lock_guard l(m_);
  unsaved_.insert_or_assign(std::string(request_id), answer_json);
}

std::size_t PosRequestLedger::unsaved_for_testing() const {
  std::lock_guard l(m_);
  return unsaved_.size();
}

}  // namespace lpfr
