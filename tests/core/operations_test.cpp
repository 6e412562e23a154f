/*
 * Exercises the registry that keeps clashing operations apart. begin_operation either registers a
 * key and returns a guard, or fails with BUSY; the guard carries the cancel token, and its end
 * frees the key. The tests cover which keys clash, how keys are worded for the user, how a cancel
 * reaches a running operation, and that a race for one key has a single winner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include "core/operations.hpp"

namespace orvex {
namespace {

TEST(OperationsTest, ConflictRuleTable) {
    struct Case {
        const char* running;
        const char* next;
        bool conflict;
    };
    // Equal keys clash, and custom:backup clashes with content and entry keys whichever comes
    // first. Two different packs or two different entries may run together, and so may a pack and
    // an entry that share the name "a".
    const Case cases[] = {
        {"content:maps", "content:maps", true},
        {"content:maps", "content:hud", false},
        {"custom:backup", "content:maps", true},
        {"content:maps", "custom:backup", true},
        {"custom:backup", "custom:entry:myhud", true},
        {"custom:entry:myhud", "custom:backup", true},
        {"custom:backup", "custom:backup", true},
        {"custom:entry:a", "custom:entry:b", false},
        {"custom:backup", "other", false},
        {"custom:entry:a", "content:a", false},
    };
    for (const auto& c : cases) {
        OperationRegistry state;
        // The guard has to stay in scope while the second operation is tried, or the first would
        // already be over.
        auto first = begin_operation(state, c.running);
        ASSERT_TRUE(first);
        auto second = begin_operation(state, c.next);
        EXPECT_EQ(!second, c.conflict) << c.running << " then " << c.next;
        if (!second) {
            EXPECT_EQ(second.error().code(), "BUSY");
            // The message names the operation that is running, not the one refused.
            EXPECT_EQ(second.error().message(), describe_operation(c.running) + " is already in progress");
        }
    }
}

TEST(OperationsTest, DescriptionsOfKeys) {
    EXPECT_EQ(describe_operation("custom:backup"), "a backup or restore");
    EXPECT_EQ(describe_operation("content:maps"), "an operation on the maps pack");
    EXPECT_EQ(describe_operation("custom:entry:myhud"), "a change to myhud");
    // A key of no known form is returned as it is, and so is the empty key.
    EXPECT_EQ(describe_operation("custom:other"), "custom:other");
    EXPECT_EQ(describe_operation(""), "");
}

TEST(OperationsTest, GuardEndsTheOperationAndCancelReachesItsToken) {
    OperationRegistry state;
    // With nothing registered there is nothing to cancel, and the call says so by returning false.
    EXPECT_FALSE(cancel_content_operation(state, "maps"));
    {
        auto guard = begin_operation(state, "content:maps");
        ASSERT_TRUE(guard);
        EXPECT_TRUE(cancel_content_operation(state, "maps"));
        EXPECT_TRUE(guard->token().is_cancelled());
        // A cancelled operation stays registered until it ends.
        EXPECT_EQ(running_operation_keys(state), std::vector<std::string>{"content:maps"});
        EXPECT_TRUE(cancel_content_operation(state, "maps"));
        // Moving the guard hands the registration over: the key is neither freed by the move nor
        // counted twice, and it goes when the scope ends.
        auto moved = std::move(*guard);
        EXPECT_EQ(running_operation_keys(state).size(), 1u);
    }
    EXPECT_TRUE(running_operation_keys(state).empty());
    auto again = begin_operation(state, "content:maps");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->token().is_cancelled());  // a fresh token
}

TEST(OperationsTest, SixteenThreadsRacingForOneKeyGiveOneWinner) {
    for (int round = 0; round < 20; ++round) {
        OperationRegistry state;
        std::atomic<int> winners{0};
        // Releases all 16 threads together so that their attempts overlap. Without the second
        // barrier a quick winner could free the key and let a later thread win too.
        std::barrier start(16);
        std::barrier done(16);
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                auto g = begin_operation(state, "content:maps");
                if (g) ++winners;
                else EXPECT_EQ(g.error().code(), "BUSY");
                done.arrive_and_wait();  // hold the key until every thread has tried
            });
        }
        // The threads use the registry and barriers by reference, so they must end before this
        // round's objects do.
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_TRUE(running_operation_keys(state).empty());
    }
}

}  // namespace
}  // namespace orvex
