// A writer of a destination with a queue keeps the destination's turn through the work its
// batch leaves (a rotation's completion), also a writer off the queue once a queue is given:
// nothing of the destination is written between a rotation and its completion.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/RotationSupport.h"

namespace {

using namespace rotation_test;

// Logs `count` lines of `length` characters into `into` while formatting a line that says
// "fan out".
class FanOutFormatter : public LogFormatterProtocol {
public:
    FanOutFormatter(ScribePtr into, int count, std::size_t length)
        : into_(std::move(into)), count_(count), length_(length) {}
    std::string format(LogDetails&, std::string& message) override {
        if (message.find("fan out") != std::string::npos) {
            for (int i = 0; i < count_; ++i) into_->info("line " + std::to_string(i) + " " + std::string(length_, 'x'));
        }
        return message;
    }
    std::string debugDescription() const override { return "FanOutFormatter"; }

private:
    ScribePtr into_;
    int count_;
    std::size_t length_;
};

// Holds the thread that formats a line containing `text` until released.
class HoldingAtFormatter : public LogFormatterProtocol {
public:
    explicit HoldingAtFormatter(std::string text) : text_(std::move(text)) {}
    std::string format(LogDetails&, std::string& message) override {
        if (message.find(text_) != std::string::npos) {
            entered.set_value();
            release.get_future().wait();
        }
        return message;
    }
    std::string debugDescription() const override { return "HoldingAtFormatter"; }
    std::promise<void> entered, release;

private:
    std::string text_;
};

// The current file as the first automatic rotation's completion reads it, after asking for
// file work (`isOpen`).
std::future<std::string> fileSeenByTheFirstCompletion(SteppingDestination& d, const std::filesystem::path& file) {
    auto seen = std::make_shared<std::promise<std::string>>();
    auto first = std::make_shared<std::once_flag>();
    d.autoRotationCompletion = [seen, first, &d, file](bool) {
        std::call_once(*first, [&] {
            EXPECT_TRUE(d.isOpen());
            seen->set_value(readFile(file));
        });
    };
    return seen->get_future();
}

// Once `holding` holds the writer, gives `d` a queue and logs a line there; then lets the
// writer go, and checks that the first completion did not find that line in the file.
void giveAQueueWhileTheWriterIsHeld(SteppingDestination& d, HoldingAtFormatter& holding, Logger& logger,
                                    std::future<std::string>& fileSeenByTheCompletion) {
    holding.entered.get_future().wait();
    d.logQueue = platform::DispatchQueue::create("given", platform::DispatchQoS::background);
    logger.info("logged once the queue is given");
    holding.release.set_value();
    const auto seen = fileSeenByTheCompletion.get();
    EXPECT_EQ(seen.find("logged once the queue is given"), std::string::npos) << seen;
}

TEST(Rotation, AWriterOffTheQueueKeepsTheTurnThroughItsCompletionOnceAQueueIsGiven) {
    // Another destination's drain formats a line that logs lines into a destination without a
    // queue; its thread writes them once it lets go of its own writing, as work left (one
    // writer per line, the first taking them all). A queue is given while it writes, and a
    // line logged there. The writer's batch rotates: its completion runs before the new
    // queue's turn or the thread's other writers write anything, also when the completion
    // asks for file work, which the queue's turn would come first for.
    struct Case {
        const char* name;
        int lines;
        std::size_t length;
        const char* held;  // the line whose formatter holds the writer
    };
    const Case cases[] = {
        {"one long line, rotating as the batch ends", 1, 1100, "line 0 "},
        {"twenty lines, rotating mid-batch", 20, 90, "line 2 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto d = SteppingDestination::make(dir / "app.log", 1000, 255, false);
        bare(*d);
        auto holding = std::make_shared<HoldingAtFormatter>(c.held);
        d->setFormatters(FormatterList{{holding}});
        auto intoD = Logger::create("into-d", false);
        intoD->add(d);
        auto fanning = FileDestination::create(nullptr, (dir / "fanning.txt").string(), "fanning");
        fanning->setFormatters(FormatterList{{std::make_shared<FanOutFormatter>(intoD, c.lines, c.length)}});
        auto fanningQueue = platform::DispatchQueue::create("fanning", platform::DispatchQoS::background);
        fanning->logQueue = fanningQueue;
        auto logger = Logger::create("l", false);
        logger->add(fanning);
        auto fileSeenByTheCompletion = fileSeenByTheFirstCompletion(*d, dir / "app.log");
        logger->info("fan out");
        giveAQueueWhileTheWriterIsHeld(*d, *holding, *intoD, fileSeenByTheCompletion);
        fanningQueue->sync([] {});
        drain(*d, dir.path());
        std::vector<int> expected(static_cast<std::size_t>(c.lines));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(lineNumbersInOrder(dir.path()), expected);
        EXPECT_NE(allText(dir.path()).find("logged once the queue is given"), std::string::npos);
    }
}

TEST(Rotation, AWriterInPlaceOfTheDrainKeepsTheTurnThroughItsCompletionOnceAQueueIsGiven) {
    // A line waits on a suspended queue, which is then taken away; a thread logging next
    // writes the waiting lines in place of the drain, and is held formatting its own. A new
    // queue is given and a line logged there. The writer's line rotates: the completion runs
    // before the new queue's turn writes anything, also when it asks for file work, which
    // that turn would come first for on the queue.
    TempDir dir;
    auto d = SteppingDestination::make(dir / "app.log", 1000, 255, false);
    bare(*d);
    auto holding = std::make_shared<HoldingAtFormatter>("line 0 ");
    d->setFormatters(FormatterList{{holding}});
    auto logger = Logger::create("l", false);
    logger->add(d);
    auto old = platform::DispatchQueue::create("old", platform::DispatchQoS::background);
    d->logQueue = old;
    drain(*d, dir.path());
    auto fileSeenByTheCompletion = fileSeenByTheFirstCompletion(*d, dir / "app.log");
    logging_test::holdQueue(*old);
    logger->info("waiting on the old queue");
    d->logQueue = nullptr;
    std::thread writer([&] { logger->info("line 0 " + std::string(1100, 'x')); });
    giveAQueueWhileTheWriterIsHeld(*d, *holding, *logger, fileSeenByTheCompletion);
    writer.join();
    old->resume();
    drain(*d, dir.path());
    const auto all = allText(dir.path());
    for (const char* line : {"waiting on the old queue", "line 0 ", "logged once the queue is given"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
}

// A destination without a queue whose rotation waits, holding its turn, while it tags the
// archive, until released.
class HeldTagging : public FileDestination {
public:
    static std::shared_ptr<HeldTagging> create(const std::filesystem::path& path) {
        std::shared_ptr<HeldTagging> made(new HeldTagging(path));
        made->finishCreation();
        return made;
    }
    std::promise<void> entered, release;

protected:
    explicit HeldTagging(const std::filesystem::path& path)
        : FileDestination(nullptr, path.string(), "held", false, std::nullopt, std::nullopt) {}
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        auto* self = const_cast<HeldTagging*>(this);
        if (!held_.exchange(true)) {
            self->entered.set_value();
            self->release.get_future().wait();
        }
        FileDestination::writeExtendedAttribute(url, value, name);
    }

private:
    mutable std::atomic<bool> held_ = false;
};

TEST(Rotation, AFlushLeftForTheHolderOfTheTurnCompletesWhenItLetsGo) {
    // A queued destination's rotation completion (holding that destination's turn) flushes a
    // destination without a queue whose turn another thread holds: it never waits for that
    // turn, and leaves the flush to its holder, whose letting go completes it.
    TempDir dir;
    auto held = HeldTagging::create(dir / "held.log");
    auto heldLogger = Logger::create("held", false);
    heldLogger->add(held);
    auto logger = Logger::create("l", false);
    auto d = AutoRotatingFileDestination::create(nullptr, (dir / "d.log").string(), "d", true, std::nullopt,
                                                 std::nullopt, 200, 0, nullptr, 5);
    d->logQueue = platform::DispatchQueue::create("test-left-for-the-holder");
    auto flushed = std::make_shared<std::promise<void>>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    d->autoRotationCompletion = [held, flushed, armed](bool) {
        if (armed->exchange(false)) held->flush([flushed] { flushed->set_value(); });
    };
    logger->add(d);
    // Its opening lines rotate it too, under a long temporary folder: armed only after them.
    drain(*d, dir.path());
    armed->store(true);
    std::thread rotating([&] { held->rotateFile((dir / "held-archive.log").string()); });
    held->entered.get_future().wait();
    logger->info(std::string(300, 'x'));  // rotates d on its queue
    d->isOpen();                          // the completion has run
    auto done = flushed->get_future();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "waited for the turn";
    held->release.set_value();
    rotating.join();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the flush left for the holder never completed";
    logger->remove(d);
}

}  // namespace
