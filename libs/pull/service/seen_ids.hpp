#pragma once
// The delivery ids a pull service has taken: those handed out and not yet
// acknowledged, and the newest acknowledged ones, so that the gateway's
// repeated delivery of either is dropped. One map and one ring of ids, about
// 40 bytes per id when the window is full.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orvane_pull::service {

// Acknowledged ids are remembered this long (newest kept), so that a repeated
// delivery of them is dropped while the set stays bounded.
inline constexpr std::size_t kAckedWindow = 65'536;

class SeenIds {
  public:
    explicit SeenIds(std::size_t window = kAckedWindow) : window_(window == 0 ? 1 : window) {}

    // Takes `id`; false when it is already taken (handed out or remembered).
    bool claim(std::uint64_t id);
    // Lets `id` through again, whatever its state.
    void release(std::uint64_t id);
    // Remembers `id` as acknowledged now. When more than the window are
    // remembered, the oldest acknowledgement is dropped; an id acknowledged
    // again since stays for its newer one, and an id taken again since (after
    // a release) stays taken.
    void acknowledged(std::uint64_t id);

    bool contains(std::uint64_t id) const { return state_.contains(id); }
    std::size_t size() const { return state_.size(); }

  private:
    // The value of an id taken and not acknowledged.
    static constexpr std::uint64_t kTaken = UINT64_MAX;

    std::size_t window_;
    // Each id with the sequence number of its acknowledgement, or kTaken.
    std::unordered_map<std::uint64_t, std::uint64_t> state_;
    // The id of acknowledgement number n at n % window_, once the ring is full.
    std::vector<std::uint64_t> ring_;
    std::uint64_t next_seq_ = 0;
};

}  // namespace orvane_pull::service
