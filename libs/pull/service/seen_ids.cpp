#include "pull/service/seen_ids.hpp"

#include <utility>

namespace orvane_pull::service {

std::size_t SeenIds::home(std::uint64_t id) const {
    // Delivery ids often count up: mixed, so that runs of them do not cluster.
    id ^= id >> 30;
    id *= 0xbf58476d1ce4e5b9ULL;
    id ^= id >> 27;
    id *= 0x94d049bb133111ebULL;
    id ^= id >> 31;
    return static_cast<std::size_t>(id) & (slots_.size() - 1);
}

std::size_t SeenIds::find(std::uint64_t id) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = home(id);; at = (at + 1) & mask) {
        if (slots_[at].state == kFree) return kNone;
        if (slots_[at].id == id) return at;
    }
}

std::size_t SeenIds::first_free(std::uint64_t id) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(id);
    while (slots_[at].state != kFree)
        at = (at + 1) & mask;
    return at;
}

SeenIds::Slot& SeenIds::slot_of(std::uint64_t id, std::uint64_t state) {
    if (const std::size_t at = find(id); at != kNone) return slots_[at];
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const std::size_t at = first_free(id);
    slots_[at] = Slot{id, state};
    ++count_;
    return slots_[at];
}

void SeenIds::grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    std::swap(old, slots_);
    for (const Slot& slot : old) {
        if (slot.state != kFree) slots_[first_free(slot.id)] = slot;
    }
}

// Backward-shift deletion: each later slot of the run moves into the hole
// unless its home lies cyclically after the hole, so no search stops early.
void SeenIds::erase_at(std::size_t at) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (at + 1) & mask; slots_[next].state != kFree;
         next = (next + 1) & mask) {
        const std::size_t want = home(slots_[next].id);
        const bool stays = at <= next ? (at < want && want <= next) : (at < want || want <= next);
        if (stays) continue;
        slots_[at] = slots_[next];
        at = next;
    }
    slots_[at] = Slot{};
    --count_;
}

bool SeenIds::claim(std::uint64_t id) {
    const std::size_t before = count_;
    slot_of(id, kTaken);
    return count_ != before;
}

void SeenIds::release(std::uint64_t id) {
    if (const std::size_t at = find(id); at != kNone) erase_at(at);
}

void SeenIds::acknowledged(std::uint64_t id) {
    const std::uint64_t seq = next_seq_++;
    slot_of(id, seq).state = seq;
    if (ring_.size() < window_) {
        ring_.push_back(id);
        return;
    }
    // The ring's slot holds acknowledgement number seq - window_, now out of
    // the window.
    std::uint64_t& oldest = ring_[seq % window_];
    if (const std::size_t at = find(oldest); at != kNone && slots_[at].state == seq - window_)
        erase_at(at);
    oldest = id;
}

}  // namespace orvane_pull::service
