// The order a queued destination keeps with the other blocks on its queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <future>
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

TEST(DrainOrder, ABlockQueuedWhileTheDrainWritesABatchFindsTheLinesLoggedBeforeIt) {
    // The drain's next turn is queued before a turn takes its lines, so a block queued while
    // a batch is being written comes after the turn that takes the lines logged meanwhile.
    TempDir dir;
    const auto path = dir / "a.log";
    auto logger = Logger::create("l", false);
    auto queue = platform::DispatchQueue::create("test-drain-order");
    auto d = FileDestination::create(nullptr, path.string(), "file", false, std::nullopt);
    auto holding = std::make_shared<HoldingFormatter>();
    d->setFormatters(Scribe::FormatterList{{holding}});
    d->logQueue = queue;
    logger->add(d);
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

// Keeps, per logging thread, how many of its lines ("<thread> <number>") were written.
class CountingDestination : public Scribe::BaseQueuedDestination {
public:
    static constexpr int kThreads = 8;
    static std::shared_ptr<CountingDestination> make() {
        auto made = std::shared_ptr<CountingDestination>(new CountingDestination(nullptr, "counting"));
        made->setShowDate(false);
        made->setShowLevel(false);
        made->setShowFileName(false);
        made->setShowLineNumber(false);
        made->setShowFunctionName(false);
        return made;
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
    for (int round = 0; round < 2; ++round) {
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
    // is written, the turn queued before the last batch finds none and ends the drain (a
    // turn that finds none looks once more first), and a block queued now runs after it.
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
