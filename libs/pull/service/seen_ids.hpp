#pragma once
// The delivery ids a pull service has taken: those handed out and not yet
// acknowledged, and the newest acknowledged ones, so that the gateway's
// repeated delivery of either is dropped. Two flat arrays, not a node per
// id: a table of ids (open addressing) and a ring of them in the order of
// their acknowledgements, about 40 bytes an id when the window is full. The
// service lives as long as its host loop, and a node per id, allocated as
// each is acknowledged and freed 65,536 acknowledgements later, would be
// spread over all of its thread's heap and keep that from being reused.

#include <cstddef>
#include <cstdint>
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

    bool contains(std::uint64_t id) const { return find(id) != kNone; }
    std::size_t size() const { return count_; }

  private:
    // A slot's state: the sequence number of the id's acknowledgement, or
    // one of these two.
    static constexpr std::uint64_t kTaken = UINT64_MAX;
    static constexpr std::uint64_t kFree = UINT64_MAX - 1;
    static constexpr std::size_t kNone = SIZE_MAX;

    struct Slot {
        std::uint64_t id = 0;
        std::uint64_t state = kFree;
    };

    std::size_t home(std::uint64_t id) const;
    std::size_t find(std::uint64_t id) const;
    // Where `id` would go: the first free slot from its home (one exists).
    std::size_t first_free(std::uint64_t id) const;
    // The slot of `id`, made with `state` when it has none.
    Slot& slot_of(std::uint64_t id, std::uint64_t state);
    void erase_at(std::size_t at);
    void grow();

    std::size_t window_;
    // Linear probing over a power-of-two size, at most three quarters full.
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    // The id of acknowledgement number n at n % window_, once the ring is full.
    std::vector<std::uint64_t> ring_;
    std::uint64_t next_seq_ = 0;
};

}  // namespace orvane_pull::service
