// The taken delivery ids: claims, releases and the window of acknowledged ids.

#include "pull/service/seen_ids.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

using namespace orvane_pull::service;

TEST(SeenIds, TheWindowKeepsTheNewestAcknowledgements) {
    SeenIds seen(3);
    for (std::uint64_t id : {1, 2, 3, 4, 5}) {
        ASSERT_TRUE(seen.claim(id));
        EXPECT_FALSE(seen.claim(id)) << id;  // handed out: a repeat is dropped
        seen.acknowledged(id);
    }
    EXPECT_EQ(seen.size(), 3u);
    for (std::uint64_t id : {1, 2})
        EXPECT_FALSE(seen.contains(id)) << id;
    for (std::uint64_t id : {3, 4, 5})
        EXPECT_FALSE(seen.claim(id)) << id;
    EXPECT_TRUE(seen.claim(1));
}

TEST(SeenIds, ALaterStateOutlivesItsOldAcknowledgement) {
    SeenIds seen(2);
    // 1 acknowledged again stays for the newer acknowledgement.
    seen.claim(1);
    seen.acknowledged(1);
    seen.claim(2);
    seen.acknowledged(2);
    seen.acknowledged(1);
    seen.claim(3);
    seen.acknowledged(3);  // pushes out the first acknowledgement of 1 and then 2
    EXPECT_TRUE(seen.contains(1));
    EXPECT_FALSE(seen.contains(2));
    // 3 released and taken again stays taken when its acknowledgement leaves.
    seen.release(3);
    ASSERT_TRUE(seen.claim(3));
    seen.claim(4);
    seen.acknowledged(4);
    seen.claim(5);
    seen.acknowledged(5);
    EXPECT_TRUE(seen.contains(3));
    EXPECT_FALSE(seen.claim(3));
    EXPECT_FALSE(seen.contains(1));
}

// The same rules kept in three plain containers: the taken set, the
// acknowledgements in order and each id's newest acknowledgement.
struct Reference {
    std::size_t window;
    std::unordered_set<std::uint64_t> seen;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> order;
    std::unordered_map<std::uint64_t, std::uint64_t> newest;
    std::uint64_t next = 0;

    bool claim(std::uint64_t id) { return seen.insert(id).second; }
    void release(std::uint64_t id) {
        seen.erase(id);
        newest.erase(id);
    }
    void acknowledged(std::uint64_t id) {
        seen.insert(id);
        newest[id] = next;
        order.emplace_back(id, next++);
        while (order.size() > window) {
            const auto [old, seq] = order.front();
            order.pop_front();
            const auto it = newest.find(old);
            if (it != newest.end() && it->second == seq) {
                newest.erase(it);
                seen.erase(old);
            }
        }
    }
};

TEST(SeenIds, AgreesWithThePlainContainersOverRandomRuns) {
    for (const std::size_t window : {1, 2, 7, 64, 1000}) {
        std::mt19937_64 rng(window);
        SeenIds seen(window);
        Reference ref{window, {}, {}, {}, 0};
        for (int step = 0; step < 50'000; ++step) {
            // Few ids, so that repeats, re-acknowledgements and releases meet.
            const std::uint64_t id = rng() % (window * 3 + 2);
            switch (rng() % 4) {
                case 0:
                case 1:
                    ASSERT_EQ(seen.claim(id), ref.claim(id)) << window << " step " << step;
                    break;
                case 2:
                    seen.acknowledged(id);
                    ref.acknowledged(id);
                    break;
                default:
                    seen.release(id);
                    ref.release(id);
            }
            ASSERT_EQ(seen.size(), ref.seen.size()) << window << " step " << step;
        }
        for (std::uint64_t id = 0; id < window * 3 + 2; ++id)
            EXPECT_EQ(seen.contains(id), ref.seen.contains(id)) << window << " id " << id;
    }
}

}  // namespace
