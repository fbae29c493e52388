// The order a queued destination keeps with the other blocks on its queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/BaseQueuedDestination.h"
#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LoggingChild.h"
#include "tests/support/TempDir.h"

namespace {

using Scribe::FileDestination;
using Logger = Scribe::Scribe;
using testing_support::TempDir;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds the drain inside the first line it formats until the test has logged its next line
// and queued a block after it.
class HoldingFormatter : public Scribe::LogFormatterProtocol {
public:
    std::string format(Scribe::LogDetails&, std::string& message) override {
        if (message.find("<hold-the-drain>") != std::string::npos) {
            entered.set_value();
            release.get_future().wait();
        }
        return message;
    }
    std::string debugDescription() const override { return "HoldingFormatter"; }

    std::promise<void> entered, release;
};

// A file destination on its own queue (targeting `target`, when given) whose writer is held
// by a `HoldingFormatter`.
struct HeldDestination {
    explicit HeldDestination(const std::string& queueLabel, std::shared_ptr<platform::DispatchQueue> target = nullptr)
        : queue(platform::DispatchQueue::create(queueLabel, platform::DispatchQoS::unspecified, {}, std::move(target))),
          d(FileDestination::create(nullptr, path.string(), "file", false, std::nullopt)) {
        d->setFormatters(Scribe::FormatterList{{holding}});
        d->logQueue = queue;
        logger->add(d);
    }

    TempDir dir;
    const std::filesystem::path path = dir / "a.log";
    std::shared_ptr<Logger> logger = Logger::create("l", false);
    std::shared_ptr<platform::DispatchQueue> queue;
    std::shared_ptr<FileDestination> d;
    std::shared_ptr<HoldingFormatter> holding = std::make_shared<HoldingFormatter>();
};

TEST(DrainOrder, ABlockQueuedWhileTheDrainWritesABatchFindsTheLinesLoggedBeforeIt) {
    // The drain's next turn is queued before a turn takes its lines, so a block queued while
    // a batch is being written comes after the turn that takes the lines logged meanwhile.
    HeldDestination held("test-drain-order");
    auto& [dir, path, logger, queue, d, holding] = held;
    queue->sync([] {});
    logger->warning("<hold-the-drain>");
    holding->entered.get_future().wait();
    logger->warning("logged while the batch is written");
    std::promise<std::string> seenByTheBlock;
    queue->async([&] { seenByTheBlock.set_value(readFile(path)); });
    holding->release.set_value();
    const auto seen = seenByTheBlock.get_future().get();
    EXPECT_NE(seen.find("logged while the batch is written"), std::string::npos) << seen;
    queue->sync([] {});
}

// Shows only the message of each line: "> <message>".
template <class Destination>
std::shared_ptr<Destination> bare(std::shared_ptr<Destination> destination) {
    destination->setShowDate(false);
    destination->setShowLevel(false);
    destination->setShowFileName(false);
    destination->setShowLineNumber(false);
    destination->setShowFunctionName(false);
    return destination;
}

// Keeps, per logging thread, how many of its lines ("<thread> <number>") were written.
class CountingDestination : public Scribe::BaseQueuedDestination {
public:
    static constexpr int kThreads = 8;
    static std::shared_ptr<CountingDestination> make() {
        return bare(std::shared_ptr<CountingDestination>(new CountingDestination(nullptr, "counting")));
    }
    std::string typeName() const override { return "CountingDestination"; }
    std::array<std::atomic<int>, kThreads> written{};

protected:
    using BaseQueuedDestination::BaseQueuedDestination;
    void write(const std::string& message) override {
        const auto space = message.rfind(' ');
        const int thread = std::stoi(message.substr(message.rfind('>') + 2, space));
        written[static_cast<std::size_t>(thread)].store(std::stoi(message.substr(space + 1)) + 1);
    }
};

void startDrainsFromSeveralThreads();

TEST(DrainOrder, ABlockQueuedAfterALineFindsItWhileDrainsStartFromSeveralThreads) {
    // Each thread logs a line and queues a block after it, and every fourth line the threads
    // meet until the drain has ended, so drains keep starting from several threads at once: a
    // block never runs before the turn that takes a line logged before it, whichever thread
    // started it.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startDrainsFromSeveralThreads();
    }
}

void startDrainsFromSeveralThreads() {
    auto logger = Logger::create("l", false);
    auto d = CountingDestination::make();
    auto queue = platform::DispatchQueue::create("test-drain-starts");
    d->logQueue = queue;
    logger->add(d);
    std::atomic<int> early{0};
    // Run by the last thread to meet, while the others wait: once every line logged so far
    // is written, the turn queued before the last batch finds none and ends the drain, and a
    // block queued now runs after it.
    int linesEach = 0;
    auto untilTheDrainEnds = [&]() noexcept {
        linesEach += 4;
        const auto allWritten = [&] {
            return std::all_of(d->written.begin(), d->written.end(), [&](const auto& n) { return n >= linesEach; });
        };
        do {
            queue->sync([] {});
        } while (!allWritten());
        queue->sync([] {});
    };
    std::barrier meeting(CountingDestination::kThreads, untilTheDrainEnds);
    std::vector<std::thread> threads;
    for (int t = 0; t < CountingDestination::kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4000; ++i) {
                logger->info(std::to_string(t) + " " + std::to_string(i));
                queue->async([&, t, i] {
                    if (d->written[static_cast<std::size_t>(t)].load() <= i) ++early;
                });
                if (i % 4 == 3) meeting.arrive_and_wait();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    queue->sync([] {});
    EXPECT_EQ(early.load(), 0);
    logger->remove(d);
}

// Written lines "> <number>", one logging thread: checks their order, and counts those
// written while the test holds the queue suspended that were logged after the suspension.
class SuspensionWatch : public Scribe::BaseQueuedDestination {
public:
    static std::shared_ptr<SuspensionWatch> make() {
        return bare(std::shared_ptr<SuspensionWatch>(new SuspensionWatch(nullptr, "watch")));
    }
    std::string typeName() const override { return "SuspensionWatch"; }
    // Lines numbered above `suspendedAfter` were logged once the queue was suspended.
    std::atomic<long> suspendedAfter = -1;
    std::atomic<bool> suspendedNow = false;
    std::atomic<long> written = 0, writtenWhileSuspended = 0, outOfOrder = 0;

protected:
    using BaseQueuedDestination::BaseQueuedDestination;
    void write(const std::string& message) override {
        const long number = std::stol(message.substr(message.rfind('>') + 2));
        if (suspendedNow && number > suspendedAfter) ++writtenWhileSuspended;
        if (number != written) ++outOfOrder;
        written = number + 1;
    }
};

TEST(DrainOrder, LinesLoggedAfterTheQueueIsSuspendedWaitForItsResume) {
    // A steady stream keeps turns of the drain running; the queue is suspended from outside
    // while one may be under way. That turn writes only the lines it owed as it started, no
    // line logged after the suspension: those wait for the resume, as any block queued after
    // it does. The log queue runs on a serial queue of the test's, so a block there runs once
    // the turn under way has ended.
    auto logger = Logger::create("l", false);
    auto d = SuspensionWatch::make();
    auto target = platform::DispatchQueue::create("test-suspension-target");
    auto queue = platform::DispatchQueue::create("test-suspension", platform::DispatchQoS::unspecified, {}, target);
    d->logQueue = queue;
    logger->add(d);
    std::atomic<long> logged = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const long start = logged;
        std::atomic<bool> suspended = false;
        std::thread stream([&] {
            // Goes on for a few thousand lines after the suspension, as the turn under way ends.
            for (long after = 0; after < 3000;) {
                const long number = logged;
                logger->info(std::to_string(number));
                logged = number + 1;
                if (suspended) ++after;
            }
        });
        while (logged < start + 2000) std::this_thread::yield();
        queue->suspend();
        // A turn under way owes what was handed over before it queued its successor, as it
        // started; lines a hundred later come well after that.
        const long atSuspension = logged;
        while (logged < atSuspension + 100) std::this_thread::yield();
        d->suspendedAfter = logged.load();
        d->suspendedNow = true;
        suspended = true;
        stream.join();
        target->sync([] {});
        d->suspendedNow = false;
        queue->resume();
        queue->sync([] {});
        EXPECT_EQ(d->written.load(), logged.load());
    }
    EXPECT_EQ(d->writtenWhileSuspended.load(), 0);
    EXPECT_EQ(d->outOfOrder.load(), 0);
    logger->remove(d);
}

void suspendWithATurnUnderWay(bool suspendTheTarget);

TEST(DrainOrder, ATurnUnderWayAsTheQueueIsSuspendedWritesTheLinesABlockQueuedAfterThemWaitsFor) {
    // A block queued after a line, between a turn and the next, runs at the resume ahead of
    // the next turn: the turn under way as the queue is suspended still writes that line,
    // and only the lines logged after the suspension wait for the resume, however many blocks
    // they fill: a turn that took a block past those it owes wrote them while the queue was
    // suspended. The turn is held at the destination's turn, after it queued the next one, by
    // a thread past the bound that writes in its place, inside a formatter. A queue is
    // suspended as well while a queue it targets, further up, is: a turn that asked only
    // its own queue took every line.
    for (const bool suspendTheTarget : {false, true}) {
        SCOPED_TRACE(suspendTheTarget ? "the queue it targets suspended" : "the queue itself suspended");
        suspendWithATurnUnderWay(suspendTheTarget);
    }
}

void suspendWithATurnUnderWay(bool suspendTheTarget) {
    auto target = suspendTheTarget ? platform::DispatchQueue::create("test-owed-lines-target") : nullptr;
    HeldDestination held("test-owed-lines", target);
    auto& [dir, path, logger, queue, d, holding] = held;
    auto& suspended = suspendTheTarget ? *target : *queue;
    d->isOpen();
    // Keeps the queue's thread until the turn may start; the turn runs on that same thread.
    std::promise<void> gate;
    std::atomic<pid_t> queueThread = 0;
    std::atomic<bool> gateLeft = false;
    queue->async([&, opened = gate.get_future().share()] {
        queueThread = ::gettid();
        opened.wait();
        gateLeft = true;
    });
    while (queueThread == 0) std::this_thread::yield();
    std::atomic<bool> released = false;
    std::thread pastTheBound([&] {
        logger->warning("<hold-the-drain>");
        const std::string text(100, 'x');
        while (!released) logger->info(text);
    });
    holding->entered.get_future().wait();
    logger->warning("owed line");
    std::promise<std::string> seenByTheBlock;
    queue->async([&] { seenByTheBlock.set_value(readFile(path)); });
    gate.set_value();
    // The turn has started, queued the next one and sleeps waiting for the turn.
    while (!gateLeft || !logging_test::sleeps(queueThread)) std::this_thread::yield();
    suspended.suspend();
    // About four blocks of 64 KiB, far below the bound.
    constexpr int kLoggedAfter = 1000;
    for (int i = 0; i < kLoggedAfter; ++i) {
        logger->warning("logged after the suspension " + std::to_string(i) + " " + std::string(150, 'z'));
    }
    released = true;
    holding->release.set_value();
    pastTheBound.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(path).find("owed line") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const auto whileSuspended = readFile(path);
    suspended.resume();
    const auto seen = seenByTheBlock.get_future().get();
    queue->sync([] {});
    EXPECT_NE(whileSuspended.find("owed line"), std::string::npos) << "not written by the turn under way";
    EXPECT_EQ(whileSuspended.find("logged after the suspension"), std::string::npos);
    EXPECT_NE(seen.find("owed line"), std::string::npos);
    const auto text = readFile(path);
    std::vector<int> loggedAfter;
    for (auto at = text.find("logged after the suspension "); at != std::string::npos;
         at = text.find("logged after the suspension ", at + 1)) {
        loggedAfter.push_back(std::atoi(text.c_str() + at + std::strlen("logged after the suspension ")));
    }
    std::vector<int> expected(kLoggedAfter);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(loggedAfter, expected) << "each line logged after the suspension once, in order, after the resume";
}

// Rotates its destination's file while the line "<rotate>" is formatted, with a completion
// that holds the thread writing the batch (and the turn it keeps on a queue) until released.
class RotatingFormatter : public Scribe::LogFormatterProtocol {
public:
    std::string format(Scribe::LogDetails&, std::string& message) override {
        if (message.find("<rotate>") != std::string::npos) {
            destination->rotateFile(archive.string(), [this](bool) {
                inCompletion.set_value();
                release.get_future().wait();
            });
        }
        return message;
    }
    std::string debugDescription() const override { return "RotatingFormatter"; }

    FileDestination* destination = nullptr;
    std::filesystem::path archive;
    std::promise<void> inCompletion, release;
};

TEST(DrainOrder, AThreadsLineLoggedWithoutAQueueWaitsForItsLinesLeftInABatchLetGoMidway) {
    // The first queue's turn takes a thread's two lines and, after the first, lets go of the
    // writing to run a rotation's completion, keeping the turn; the second queue's turn,
    // queued meanwhile, finds no line waiting and waits for the turn. Those lines are not
    // written yet, so the drain is still in flight: the thread's next line, logged once the
    // queue is taken away, waits for them rather than being written on its own ahead of them.
    TempDir dir;
    const auto path = dir / "a.log";
    auto logger = Logger::create("l", false);
    auto d = bare(FileDestination::create(nullptr, path.string(), "file", false, std::nullopt));
    // The destination's lines about its own file (info) stay out of it, so that no line waits
    // as the second queue's turn starts.
    d->setOutputLevel(Scribe::Level::warning);
    auto rotating = std::make_shared<RotatingFormatter>();
    rotating->destination = d.get();
    rotating->archive = dir / "archive.log";
    d->setFormatters(Scribe::FormatterList{{rotating}});
    logger->add(d);
    // Each queue is kept by a block of the test until its turn may start.
    auto first = platform::DispatchQueue::create("test-first-queue");
    auto second = platform::DispatchQueue::create("test-second-queue");
    std::promise<void> firstGate, secondGate;
    std::atomic<pid_t> secondThread = 0;
    std::atomic<bool> secondGateLeft = false;
    first->async([opened = firstGate.get_future().share()] { opened.wait(); });
    second->async([&, opened = secondGate.get_future().share()] {
        secondThread = ::gettid();
        opened.wait();
        secondGateLeft = true;
    });
    d->logQueue = first;
    std::promise<void> loggedTwo, logNext;
    std::atomic<pid_t> loggingThread = 0;
    std::atomic<bool> nextReturned = false;
    std::thread logging([&] {
        loggingThread = ::gettid();
        logger->warning("<rotate>");
        logger->warning("first line");
        loggedTwo.set_value();
        logNext.get_future().wait();
        logger->warning("second line");
        nextReturned = true;
    });
    loggedTwo.get_future().wait();
    // The first queue's turn queues the next one on the second queue.
    d->logQueue = second;
    firstGate.set_value();
    rotating->inCompletion.get_future().wait();
    secondGate.set_value();
    EXPECT_TRUE(logging_test::awaitTrue([&] { return secondGateLeft && logging_test::sleeps(secondThread); }));
    d->logQueue = nullptr;
    logNext.set_value();
    // Written on its own, or waiting for the turn.
    EXPECT_TRUE(logging_test::awaitTrue([&] { return nextReturned || logging_test::sleeps(loggingThread); }));
    rotating->release.set_value();
    logging.join();
    d->flush();
    const auto text = readFile(path);
    const auto firstAt = text.find("first line"), secondAt = text.find("second line");
    ASSERT_NE(firstAt, std::string::npos) << text;
    ASSERT_NE(secondAt, std::string::npos) << text;
    EXPECT_LT(firstAt, secondAt) << text;
    first->sync([] {});
    second->sync([] {});
}

TEST(DrainOrder, DrainsStartingAsAConcurrentQueueComesAndGoesNeitherHangNorCrash) {
    // A drain's turn goes to the queue read with its setting: read again, the queue may be
    // gone by then. In a child process, so that a hang or a crash fails the test.
    TempDir dir;
    const auto status = logging_test::runLoggingChild("concurrent-queue-comes-and-goes", 20000, dir / "a.log",
                                                      std::chrono::seconds(120));
    ASSERT_TRUE(status) << "the process hung";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
