#include "pull/service/seen_ids.hpp"

namespace orvane_pull::service {

bool SeenIds::claim(std::uint64_t id) {
    return state_.try_emplace(id, kTaken).second;
}

void SeenIds::release(std::uint64_t id) {
    state_.erase(id);
}

void SeenIds::acknowledged(std::uint64_t id) {
    const std::uint64_t seq = next_seq_++;
    state_[id] = seq;
    if (ring_.size() < window_) {
        ring_.push_back(id);
        return;
    }
    // The slot holds acknowledgement number seq - window_, now out of the window.
    std::uint64_t& slot = ring_[seq % window_];
    const auto it = state_.find(slot);
    if (it != state_.end() && it->second == seq - window_) state_.erase(it);
    slot = id;
}

}  // namespace orvane_pull::service
