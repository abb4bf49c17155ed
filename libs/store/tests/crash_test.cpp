// A writer killed at any moment leaves the old or the new file, never a part.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "fixture.hpp"
#include "store/store.hpp"
#include "store/thread_ledger.hpp"

namespace {

using namespace orvane_store;
using thread_ledger::ThreadEdge;
using Crash = store_test::TempDir;

// Large enough that a write takes several system calls' worth of time.
const std::string kFiller(200 * 1024, 'w');

// The third field is the workspace path. Generations differ just in the session text, so any whole
// edge passes the checks below, whichever generation it holds.
ThreadEdge edge_of(long generation) {
    return ThreadEdge{"root", "anchor", kFiller, "session-" + std::to_string(generation), ""};
}

TEST_F(Crash, KilledRewriterLeavesAWholeEdge) {
    const Store store = Store::at(dir);
    // An edge stands before the first fork, so a child killed before it finishes a write still
    // leaves one to read.
    ASSERT_TRUE(store.write_thread_edge(edge_of(0)));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 15000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int kills = 0;
    while (kills < 40 && std::chrono::steady_clock::now() < deadline) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run on into the test's own checks;
        // SIGKILL ends it.
        if (child == 0) {
            for (long generation = 1;; ++generation)
                store.write_thread_edge(edge_of(generation));
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaping the child first means nothing writes any more when the edge is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ++kills;
        const auto edge = store.read_thread_edge("root");
        ASSERT_TRUE(edge) << "after kill " << kills;
        // A file cut short would show here as a shorter filler, or above as no edge.
        EXPECT_EQ(edge->workspace_path.size(), kFiller.size());
        EXPECT_TRUE(edge->session_id.starts_with("session-"));
        EXPECT_EQ(edge->root, "root");
    }
    EXPECT_GT(kills, 0);
}

}  // namespace
