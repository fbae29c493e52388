// Dispatch queues: exclusion, targets, current-queue checks, deadlines, barriers,
// suspension, counting the blocks ahead, sync and work items.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/UnfairLock.h"
#include "platform/dispatch/DeadlineScheduler.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

using namespace platform;

namespace {

// How long a test waits for work it queued before it fails: long enough for a loaded machine
// under a sanitizer (a healthy wait ends as soon as the work is done).
constexpr double kTimeout = 120.0;

DispatchTime in(double seconds) { return DispatchTime::now() + seconds; }

void nothing() {}

// Counts blocks that overlap: every block enters, does a little work, leaves.
struct OverlapProbe {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    void enter() {
        if (inside.fetch_add(1) != 0) overlapped = true;
        for (int i = 0; i < 3; ++i) std::this_thread::yield();
    }
    void leave() { inside.fetch_sub(1); }
};

// A block that keeps a serial queue (or one slot of a concurrent one) busy until let go.
class Gate {
public:
    // Queues the holding block, counted in `group`, and returns once it runs.
    void holdOn(const DispatchQueuePtr& queue, const DispatchGroupPtr& group) {
        queue->async(group, [this] {
            started_.signal();
            go_.wait();
        });
        ASSERT_EQ(started_.wait(in(kTimeout)), DispatchTimeoutResult::success);
    }
    void letGo() { go_.signal(); }

private:
    DispatchSemaphore started_{0}, go_{0};
};

}  // namespace

TEST(DispatchQueue, SerialQueuesAndQueuesTargetingThemNeverOverlapAndKeepOrder) {
    auto root = DispatchQueue::create("test.root");
    auto a = DispatchQueue::create("test.a", DispatchQoS::unspecified, {}, root);
    auto b = DispatchQueue::create("test.b", DispatchQoS::unspecified, DispatchQueue::Attributes::concurrent, root);
    std::vector<DispatchQueuePtr> queues{root, a, b};

    OverlapProbe probe;
    auto group = DispatchGroup::create();
    std::vector<std::vector<int>> seen(queues.size());
    constexpr int kPerQueue = 300;
    std::vector<std::thread> submitters;
    for (std::size_t q = 0; q < queues.size(); ++q) {
        submitters.emplace_back([&, q] {
            for (int i = 0; i < kPerQueue; ++i)
                queues[q]->async(group, [&, q, i] {
                    probe.enter();
                    seen[q].push_back(i);  // unguarded: exclusion is what keeps this safe
                    probe.leave();
                });
        });
    }
    for (auto& t : submitters) t.join();
    ASSERT_EQ(group->wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_FALSE(probe.overlapped);
    for (std::size_t q = 0; q < queues.size(); ++q) {
        ASSERT_EQ(seen[q].size(), static_cast<std::size_t>(kPerQueue)) << queues[q]->label();
        // Serial queues are FIFO; the concurrent one is serialised by its serial target,
        // which also starts its blocks in order.
        for (int i = 0; i < kPerQueue; ++i) EXPECT_EQ(seen[q][i], i) << queues[q]->label();
    }
}

TEST(DispatchQueue, CurrentQueueChecksAndSpecificValuesFollowTargets) {
    static DispatchSpecificKey<std::string> key;
    auto root = DispatchQueue::create("test.current.root");
    auto inner = DispatchQueue::create("test.current.inner", DispatchQoS::utility, {}, root);
    auto other = DispatchQueue::create("test.current.other");
    root->setSpecific(key, std::string("from-root"));

    struct Seen {
        bool onInner, onRoot, onOther, onMain;
        std::string label;
        std::optional<std::string> specific;
    };
    auto probe = [&] {
        return Seen{DispatchQueue::isCurrent(inner), DispatchQueue::isCurrent(root),
                    DispatchQueue::isCurrent(other), DispatchQueue::isCurrent(DispatchQueue::main()),
                    DispatchQueue::currentLabel(),   DispatchQueue::currentSpecific(key)};
    };

    // Asynchronously, on a pool thread.
    Seen async{};
    DispatchSemaphore done(0);
    inner->async([&] {
        async = probe();
        done.signal();
    });
    ASSERT_EQ(done.wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_TRUE(async.onInner);
    EXPECT_TRUE(async.onRoot);
    EXPECT_FALSE(async.onOther);
    EXPECT_FALSE(async.onMain);
    EXPECT_EQ(async.label, "test.current.inner");
    EXPECT_EQ(async.specific, "from-root");

    // Synchronously from the main thread: an idle queue (fresh ones: the drain above may
    // still be finishing) runs the block right here.
    root = DispatchQueue::create("test.current.root");
    inner = DispatchQueue::create("test.current.inner", DispatchQoS::utility, {}, root);
    auto caller = std::this_thread::get_id();
    auto [synced, thread] = inner->sync([&] { return std::make_pair(probe(), std::this_thread::get_id()); });
    EXPECT_EQ(thread, caller);
    EXPECT_TRUE(synced.onInner && synced.onRoot && !synced.onOther);
    EXPECT_TRUE(synced.onMain);  // still the main thread
    EXPECT_EQ(synced.label, "test.current.inner");
    EXPECT_EQ(synced.specific, std::nullopt);  // the fresh root has no value

    // Outside any block.
    EXPECT_FALSE(DispatchQueue::isCurrent(inner));
    EXPECT_TRUE(DispatchQueue::isCurrent(DispatchQueue::main()));
    EXPECT_EQ(DispatchQueue::currentSpecific(key), std::nullopt);
    EXPECT_EQ(inner->getSpecific(key), std::nullopt);
    root->setSpecific(key, std::string("again"));
    EXPECT_EQ(root->getSpecific(key), "again");
    root->setSpecific(key, std::nullopt);
    EXPECT_EQ(root->getSpecific(key), std::nullopt);
}

TEST(DispatchQueue, SyncReturnsValuesRethrowsAndWaitsForABusyQueue) {
    auto queue = DispatchQueue::create("test.sync");
    EXPECT_EQ(queue->sync([] { return 42; }), 42);
    EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);

    // A busy queue: the sync block waits for the running block and runs after it.
    DispatchSemaphore started(0), release(0);
    std::vector<std::string> order;
    queue->async([&] {
        started.signal();
        release.wait();
        order.push_back("first");
    });
    ASSERT_EQ(started.wait(in(kTimeout)), DispatchTimeoutResult::success);
    std::thread releaser([&] { release.signal(); });
    queue->sync([&] { order.push_back("sync"); });
    releaser.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "sync"}));

    // A queue still usable after the rethrow (its exclusion was released).
    EXPECT_EQ(queue->sync([] { return std::string("after"); }), "after");
}

TEST(DispatchQueue, AsyncAfterRunsByDeadlineThenBySubmission) {
    auto queue = DispatchQueue::create("test.after");
    auto group = DispatchGroup::create();
    std::vector<std::string> order, ranBeforeDeadline;
    auto schedule = [&](std::string name, DispatchTime deadline) {
        group->enter();
        queue->asyncAfter(deadline, [&, name, deadline] {
            if (DispatchTime::now() < deadline) ranBeforeDeadline.push_back(name);
            order.push_back(name);
            group->leave();
        });
    };
    // The deadline thread is held until the last block is scheduled, so that no block comes
    // due before a later one with an earlier deadline is scheduled, however slowly this runs.
    auto scheduled = DispatchSemaphore::create(0);
    detail::DeadlineScheduler::shared().schedule(DispatchTime{0}, [scheduled] { scheduled->wait(); });
    const auto base = DispatchTime::now();
    schedule("late", base + 0.15);
    schedule("tie-1", base + 0.05);
    schedule("early", base + 0.01);
    schedule("tie-2", base + 0.05);
    schedule("past", base - 1.0);
    scheduled->signal();
    ASSERT_EQ(group->wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_EQ(order, (std::vector<std::string>{"past", "early", "tie-1", "tie-2", "late"}));
    EXPECT_EQ(ranBeforeDeadline, std::vector<std::string>{});
}

TEST(DispatchQueue, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
    auto queue = DispatchQueue::create("test.barrier", DispatchQoS::unspecified, DispatchQueue::Attributes::concurrent);
    auto group = DispatchGroup::create();
    std::atomic<int> running{0};
    std::atomic<int> arrived{0};
    std::atomic<bool> readersOverlapped{false}, barrierAlone{false}, afterSawBarrier{false};
    std::atomic<bool> barrierDone{false};

    for (int i = 0; i < 2; ++i)
        queue->async(group, [&] {
            ++running;
            ++arrived;
            // Both readers are in flight together before either leaves.
            auto until = in(kTimeout);
            while (arrived.load() < 2 && DispatchTime::now() < until) std::this_thread::yield();
            readersOverlapped = arrived.load() == 2;
            --running;
        });
    queue->async(
        group,
        [&] {
            barrierAlone = running.load() == 0;
            ++running;
            barrierDone = true;
            --running;
        },
        DispatchWorkItemFlags::barrier);
    queue->async(group, [&] { afterSawBarrier = barrierDone.load(); });

    ASSERT_EQ(group->wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_TRUE(readersOverlapped);
    EXPECT_TRUE(barrierAlone);
    EXPECT_TRUE(afterSawBarrier);

    // A barrier sync waits for running readers and runs alone too.
    DispatchSemaphore readerIn(0), readerGo(0);
    queue->async([&] {
        ++running;
        readerIn.signal();
        readerGo.wait();
        --running;
    });
    ASSERT_EQ(readerIn.wait(in(kTimeout)), DispatchTimeoutResult::success);
    std::thread go([&] { readerGo.signal(); });
    int seen = queue->sync(DispatchWorkItemFlags::barrier, [&] { return running.load(); });
    go.join();
    EXPECT_EQ(seen, 0);
}

TEST(DispatchQueue, SuspendedAndInactiveQueuesHoldTheirBlocks) {
    auto queue = DispatchQueue::create("test.suspend");
    std::atomic<int> ran{0};
    DispatchSemaphore done(0);
    queue->suspend();
    queue->async([&] {
        ++ran;
        done.signal();
    });
    EXPECT_EQ(done.wait(in(0.05)), DispatchTimeoutResult::timedOut);
    EXPECT_EQ(ran, 0);
    queue->suspend();
    queue->resume();  // still suspended once
    EXPECT_EQ(done.wait(in(0.05)), DispatchTimeoutResult::timedOut);
    queue->resume();
    ASSERT_EQ(done.wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_EQ(ran, 1);

    auto inactive =
        DispatchQueue::create("test.inactive", DispatchQoS::unspecified, DispatchQueue::Attributes::initiallyInactive);
    inactive->async([&] { done.signal(); });
    EXPECT_EQ(done.wait(in(0.05)), DispatchTimeoutResult::timedOut);
    inactive->activate();
    EXPECT_EQ(done.wait(in(kTimeout)), DispatchTimeoutResult::success);
    inactive->activate();  // again: nothing happens

    // A queue targeting a suspended queue waits with it.
    auto target = DispatchQueue::create("test.suspend.target");
    auto child = DispatchQueue::create("test.suspend.child", DispatchQoS::unspecified, {}, target);
    target->suspend();
    child->async([&] { done.signal(); });
    EXPECT_EQ(done.wait(in(0.05)), DispatchTimeoutResult::timedOut);
    target->resume();
    EXPECT_EQ(done.wait(in(kTimeout)), DispatchTimeoutResult::success);
}

TEST(DispatchQueue, IsSuspendedAlsoAnswersForASuspendedTargetUpTheChain) {
    // leaf → middle → top: a suspension anywhere up the chain holds the leaf's blocks back.
    auto top = DispatchQueue::create("test.suspended.top");
    auto middle = DispatchQueue::create("test.suspended.middle", DispatchQoS::unspecified,
                                        DispatchQueue::Attributes::concurrent, top);
    auto leaf = DispatchQueue::create("test.suspended.leaf", DispatchQoS::unspecified, {}, middle);
    auto seen = [&] { return std::array{leaf->isSuspended(), middle->isSuspended(), top->isSuspended()}; };
    constexpr std::array kNone{false, false, false};
    EXPECT_EQ(seen(), kNone);

    struct Case {
        const char* name;
        DispatchQueuePtr suspended;
        std::array<bool, 3> expected;  // leaf, middle, top
    };
    const Case cases[] = {
        {"the leaf itself", leaf, {true, false, false}},
        {"its direct target", middle, {true, true, false}},
        {"the target of its target", top, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.suspended->suspend();
        EXPECT_EQ(seen(), c.expected);
        c.suspended->suspend();
        c.suspended->resume();  // still suspended once
        EXPECT_EQ(seen(), c.expected);
        c.suspended->resume();
        EXPECT_EQ(seen(), kNone);
    }

    // A queue not yet activated holds its blocks too, but that is not a suspension.
    auto inactive = DispatchQueue::create("test.suspended.inactive", DispatchQoS::unspecified,
                                          DispatchQueue::Attributes::initiallyInactive);
    auto onInactive = DispatchQueue::create("test.suspended.on-inactive", DispatchQoS::unspecified, {}, inactive);
    auto seenOnInactive = [&] { return std::array{onInactive->isSuspended(), inactive->isSuspended()}; };
    EXPECT_EQ(seenOnInactive(), (std::array{false, false}));
    inactive->suspend();
    EXPECT_EQ(seenOnInactive(), (std::array{true, true}));
    inactive->activate();
    EXPECT_EQ(seenOnInactive(), (std::array{true, true}));
    inactive->resume();
    EXPECT_EQ(seenOnInactive(), (std::array{false, false}));
}

TEST(DispatchQueue, CountingAheadAnswersTheQueuesOwnBlocksWaitingBeforeTheNewOne) {
    using Attributes = DispatchQueue::Attributes;
    struct Held {
        DispatchQueuePtr queue;       // the queue to count on
        std::function<void()> letGo;  // lets its held blocks run
    };
    struct Case {
        const char* name;
        // Puts a queue in the state under test; its blocks are counted in the group.
        std::function<Held(Gate&, const DispatchGroupPtr&)> setUp;
        std::vector<std::size_t> answers;  // for three blocks then queued one after another
    };
    const Case cases[] = {
        {"serial, one block running and two waiting: the running one is not counted",
         [](Gate& gate, const DispatchGroupPtr& group) {
             auto queue = DispatchQueue::create("test.ahead.serial");
             gate.holdOn(queue, group);
             for (int i = 0; i < 2; ++i) queue->async(group, nothing);
             return Held{queue, [&gate] { gate.letGo(); }};
         },
         {2, 3, 4}},
        {"serial and suspended, one block waiting",
         [](Gate&, const DispatchGroupPtr& group) {
             auto queue = DispatchQueue::create("test.ahead.suspended");
             queue->suspend();
             queue->async(group, nothing);
             return Held{queue, [queue] { queue->resume(); }};
         },
         {1, 2, 3}},
        {"serial on a busy serial target: the target's own blocks are not counted",
         [](Gate& gate, const DispatchGroupPtr& group) {
             auto target = DispatchQueue::create("test.ahead.target");
             gate.holdOn(target, group);
             for (int i = 0; i < 2; ++i) target->async(group, nothing);
             auto queue = DispatchQueue::create("test.ahead.on-target", DispatchQoS::unspecified, {}, target);
             return Held{queue, [&gate] { gate.letGo(); }};
         },
         {0, 1, 2}},
        {"concurrent, one block running: later ones start at once",
         [](Gate& gate, const DispatchGroupPtr& group) {
             auto queue =
                 DispatchQueue::create("test.ahead.concurrent", DispatchQoS::unspecified, Attributes::concurrent);
             gate.holdOn(queue, group);
             return Held{queue, [&gate] { gate.letGo(); }};
         },
         {0, 0, 0}},
        {"concurrent, a barrier waiting for a running block holds later ones",
         [](Gate& gate, const DispatchGroupPtr& group) {
             auto queue = DispatchQueue::create("test.ahead.barrier", DispatchQoS::unspecified, Attributes::concurrent);
             gate.holdOn(queue, group);
             queue->async(group, nothing, DispatchWorkItemFlags::barrier);
             return Held{queue, [&gate] { gate.letGo(); }};
         },
         {1, 2, 3}},
        {"a global queue",
         [](Gate&, const DispatchGroupPtr&) {
             return Held{DispatchQueue::global(), [] {}};
         },
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        auto group = DispatchGroup::create();
        Held held = c.setUp(gate, group);
        std::vector<std::size_t> answers;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            group->enter();
            answers.push_back(held.queue->asyncCountingAhead([group] { group->leave(); }));
        }
        held.letGo();
        // Queued as `async` would: every block runs once let go.
        ASSERT_EQ(group->wait(in(kTimeout)), DispatchTimeoutResult::success);
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(DispatchQueue, WorkItemsCancelNotifyAndWait) {
    auto queue = DispatchQueue::create("test.items");
    DispatchSemaphore notified(0);
    std::atomic<int> ran{0};

    auto cancelled = DispatchWorkItem::create([&] { ++ran; });
    cancelled->notify(queue, [&] { notified.signal(); });
    cancelled->cancel();
    queue->async(cancelled);
    EXPECT_EQ(cancelled->wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_EQ(notified.wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_EQ(ran, 0);

    auto later = DispatchWorkItem::create([&] { ++ran; });
    queue->asyncAfter(in(0.01), later);
    EXPECT_EQ(later->wait(in(kTimeout)), DispatchTimeoutResult::success);
    EXPECT_EQ(ran, 1);
    later->notify(queue, [&] { notified.signal(); });  // already done: at once
    EXPECT_EQ(notified.wait(in(kTimeout)), DispatchTimeoutResult::success);

    auto never = DispatchWorkItem::create([] {});
    EXPECT_EQ(never->wait(in(0.02)), DispatchTimeoutResult::timedOut);
}

TEST(DispatchQueue, ConcurrentPerformRunsEveryIndexOnce) {
    std::vector<std::atomic<int>> hits(1000);
    DispatchQueue::concurrentPerform(hits.size(), [&](std::size_t i) { ++hits[i]; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

using DispatchQueueDeathTest = ::testing::Test;

TEST_F(DispatchQueueDeathTest, ProgrammingErrorsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto root = DispatchQueue::create("test.death.root");
    auto child = DispatchQueue::create("test.death.child", DispatchQoS::unspecified, {}, root);

    EXPECT_DEATH(root->sync([&] { root->sync([] {}); }), "would deadlock");
    // The child's blocks must run on the root, which the caller holds.
    EXPECT_DEATH(root->sync([&] { child->sync([] {}); }), "would deadlock");
    EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "would deadlock");
    EXPECT_DEATH(root->resume(), "resumed more often than suspended");
    EXPECT_DEATH(
        {
            root->async([] { throw std::runtime_error("escaped here"); });
            root->sync([] {});
            DispatchSemaphore(0).wait();
        },
        "escaped here");
    EXPECT_DEATH(dispatchPrecondition(DispatchPredicate::onQueue(root)), "expected to run on queue");
    dispatchPrecondition(DispatchPredicate::notOnQueue(root));
    child->sync([&] { dispatchPrecondition(DispatchPredicate::onQueue(root)); });
}
