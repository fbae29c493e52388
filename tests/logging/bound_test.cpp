// Threads logging past the 4 MiB bound on a queued destination's waiting lines: the call
// returns whatever runs the queue, once its line is in the file while another thread writes
// lines, and what waits stays bounded under a steady stream.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LoggingChild.h"
#include "tests/support/TempDir.h"

namespace {

// Holds the first thread that reaches `here` until the test releases it.
struct Hold {
    std::atomic<bool> entered = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    void here() {
        if (entered.exchange(true)) return;
        released.wait();
    }
};

// A seam at the C library's door, for this test program only: the first sleep of a block
// running on `sleepHeldOn` (a drain's turn looking for a full block) is held by `sleepHold`.
std::atomic<platform::DispatchQueue*> sleepHeldOn = nullptr;
Hold* sleepHold = nullptr;

}  // namespace

extern "C" int nanosleep(const timespec* duration, timespec* left) {
    if (auto* queue = sleepHeldOn.load();
        queue && queue->isCurrent() && sleepHeldOn.compare_exchange_strong(queue, nullptr)) {
        sleepHold->here();
    }
    const int failure = ::clock_nanosleep(CLOCK_REALTIME, 0, duration, left);
    if (failure == 0) return 0;
    errno = failure;
    return -1;
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderASanitizer = true;
#else
constexpr bool kUnderASanitizer = false;
#endif

using Scribe::FileDestination;
using Logger = Scribe::Scribe;
using testing_support::readFile;
using testing_support::TempDir;

TEST(Bound, ALogCallPastTheBoundReturnsWhateverRunsTheQueue) {
    // Each case leaves the queue no thread to run on until the logging threads are done: they
    // write the lines themselves, in place of the drain, or, holding a turn the writer waits
    // for, hand them over. The child checks every line is there once; a child that hangs is
    // killed.
    struct Case {
        const char* which;
        int lines;
    };
    const Case cases[] = {
        {"pool", 40000},                     // every worker of a small pool logs, the drain gets none
        {"pool-global", 40000},              // the same on the global background queue
        {"target-sync", 60000},              // a sync block on the queue the log queue targets
        {"busy-queue", 60000},               // the log queue waits for the logging thread
        {"completion-joins", 40000},         // a rotation's completion joins a thread that logs
        {"held-turn", 60000},                // a completion holding a turn logs; the writer waits for it
        {"completions-wait", 150000},        // rotations' completions wait for threads past the bound
        {"flush-completion-waits", 150000},  // so does a flush's asked in place inside a batch
        {"completion-writes", 0},            // a completion writes, then waits for a thread past the bound
        {"cancelled-writer", 60000},         // a thread writing past the bound is cancelled in a formatter
        {"cancelled-completion", 60000},     // a thread is cancelled in a flush's completion, then lines past it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        TempDir dir;
        const auto child =
            logging_test::startLoggingChild(c.which, c.lines, dir / "a.log", -1, -1, "logging_bound_child");
        const auto status = logging_test::waitForLoggingChild(child, std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value()) << "the child hung";
        if (!status) continue;
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        if (WIFEXITED(*status) && WEXITSTATUS(*status) == 77) continue;  // a case a sanitizer cannot run
        EXPECT_EQ(WEXITSTATUS(*status), 0) << "3: a line missing or twice";
    }
}

// A file destination whose writing falls behind its logging threads (each line costs it a
// few microseconds): it counts the lines it has written.
class SlowWriter : public FileDestination {
public:
    static std::shared_ptr<SlowWriter> create(const std::filesystem::path& path) {
        std::shared_ptr<SlowWriter> destination(new SlowWriter(path));
        destination->finishCreation();
        return destination;
    }
    std::atomic<long> written = 0;

protected:
    explicit SlowWriter(const std::filesystem::path& path)
        : FileDestination(nullptr, path.string(), "file", false, std::nullopt, std::nullopt) {}
    void write(const std::string& message) override {
        logging_test::spendWithoutSleeping(std::chrono::microseconds(3));
        FileDestination::write(message);
        ++written;
    }
};

// Every thread of this process on one processor while it lives (threads started meanwhile
// inherit it), as on a single-core machine: a thread that wakes others loses the core to
// them. Each thread gets the caller's own set back at the end.
class OnOneProcessor {
public:
    OnOneProcessor() {
        sched_getaffinity(0, sizeof own_, &own_);
        applyToEveryThread(logging_test::firstProcessorOf(own_));
    }
    ~OnOneProcessor() { applyToEveryThread(own_); }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    static void applyToEveryThread(const cpu_set_t& set) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
        }
    }
    cpu_set_t own_;
};

void logFasterThanTheQueueWrites() {
    TempDir dir;
    auto logger = Logger::create("l", false);
    auto d = SlowWriter::create(dir / "a.log");
    d->logQueue = platform::DispatchQueue::create("test-bound-stream");
    logger->add(d);
    d->isOpen();
    const long before = d->written;  // the file's opening lines
    const std::string text(90, 'x');
    const long lineBytes = static_cast<long>(text.size()) + 60;  // with the date and the rest
    const long mostBehind = 3 * 4 * 1024 * 1024 / lineBytes;
    std::atomic<long> logged = 0, farthestBehind = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150000; ++i) {
                logger->info(text);
                const long behind = ++logged - (d->written.load() - before);
                long farthest = farthestBehind.load();
                while (behind > farthest && !farthestBehind.compare_exchange_weak(farthest, behind)) {}
            }
        });
    }
    for (auto& thread : threads) thread.join();
    d->isOpen();
    EXPECT_EQ(d->written.load() - before, 4 * 150000);
    EXPECT_LE(farthestBehind.load(), mostBehind);
}

TEST(Bound, AThreadPastTheBoundReturnsOnceTheWriterWithoutAQueueIsDone) {
    // A thread writes the waiting lines itself, its queue taken away, while another logs past
    // the bound into a second, suspended queue and sleeps waiting for it. Woken only while
    // the writer still marked itself as writing (it let go of the turn first), the waiting
    // thread slept on after the writer was done, until something else took the turn. The
    // child runs its rounds on one processor, where the woken thread takes the core at once.
    // A sanitizer slows each round tenfold, and the child shares its processor with the
    // other tests that keep to one.
    TempDir dir;
    const auto child = logging_test::startLoggingChild("queue-less-writer", kUnderASanitizer ? 10 : 30, dir / "a.log",
                                                       -1, -1, "logging_bound_child");
    const auto status = logging_test::waitForLoggingChild(child, std::chrono::seconds(300));
    ASSERT_TRUE(status.has_value()) << "the child hung";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "4: the thread past the bound still slept after the writer returned; "
                                          "3: a line missing or twice";
}

// Runs a case of wake_child.cpp and answers its exit status; none, the failure said, when
// it hung or did not exit.
std::optional<int> wakeChildExit(const char* which) {
    TempDir dir;
    const auto child = logging_test::startLoggingChild(which, 0, dir / "a.log", -1, -1, "logging_wake_child");
    const auto status = logging_test::waitForLoggingChild(child, std::chrono::seconds(60));
    if (!status) {
        ADD_FAILURE() << "the child hung";
        return std::nullopt;
    }
    if (!WIFEXITED(*status)) {
        ADD_FAILURE() << "status " << *status;
        return std::nullopt;
    }
    return WEXITSTATUS(*status);
}

TEST(Bound, AThreadPastTheBoundIsWokenUnderTheLockItWaitsWithOnceTheTurnIsFree) {
    // The waiting thread and its writer are held where a wake-up goes wrong (see
    // wake_child.cpp): a writer that signalled without the lock the waiting thread looks and
    // sleeps under lost the signal, and the thread slept on; one that signalled before
    // letting go of the turn had the woken thread find the turn taken and no writer of
    // lines, and return with its line still waiting.
    const auto exit = wakeChildExit("wake");
    if (!exit) return;
    if (*exit == 77) GTEST_SKIP() << "built with a sanitizer, which replaces the functions it holds at";
    EXPECT_EQ(*exit, 0) << "4: the waiting thread slept on after its writer signalled; 5: its call "
                           "returned before its line was in the file";
}

TEST(Bound, AThreadPastTheBoundKeepsTheTurnItFoundFreeUntilItHasWritten) {
    // The thread is held at the C library's door just after it took the turn by trying, until
    // a rotation on the queue waits for the turn, and as it lets go of the turn, until that
    // rotation's completion runs, holding the turn and waiting for the thread's call to return
    // (see wake_child.cpp). A thread that let go of the turn before writing, and took it again
    // to write, waited for that completion while the completion waited for it.
    const auto exit = wakeChildExit("turn-kept");
    if (!exit) return;
    if (*exit == 77) GTEST_SKIP() << "built with a sanitizer, which replaces the functions it holds at";
    EXPECT_EQ(*exit, 0) << "4: the call past the bound waited for the turn the completion held; 6: "
                           "the thread was never held";
}

TEST(Bound, UserCodeThatThrowsCostsItsLineOnly) {
    // A formatter, filter or write that throws on one line, as the line is written past the
    // bound by the logging thread, by a thread writing once the queue is taken away, by the
    // drain, or by its own log call with no queue ever given; or a rotation's completion that
    // throws at every rotation of lines so written; then a flush's completion that throws.
    // The line is dropped and nothing else: no log call sees the exception, every later line
    // is written, every later rotation runs its completion, and a later flush completes.
    // Before, the batch stayed marked as being written and the destination wrote nothing
    // more, or the exception ended the process. A `didWriteLines` that throws after the batch
    // drops nothing: its lines go out later.
    for (const char* code : {"formatter", "filter", "write", "didWriteLines", "completion"}) {
        for (const char* where : {"past-the-bound", "without-queue", "on-queue", "never-queued"}) {
            const std::string which = std::string("throws-") + code + "-" + where;
            SCOPED_TRACE(which);
            TempDir dir;
            const auto child =
                logging_test::startLoggingChild(which, 6000, dir / "a.log", -1, -1, "logging_bound_child");
            const auto status = logging_test::waitForLoggingChild(child, std::chrono::seconds(60));
            ASSERT_TRUE(status.has_value()) << "the child hung: the destination went silent";
            ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << ": the exception ended the process";
            EXPECT_EQ(WEXITSTATUS(*status), 0) << "3: the failed line written, or another missing or twice; 4: a "
                                                  "rotation without its completion; 6: a log call saw the exception";
        }
    }
}

TEST(Bound, WhatWaitsStaysNearTheBoundWhileThreadsLogFasterThanTheQueueWrites) {
    // Four threads log far faster than the queue writes. Past 4 MiB waiting they wait for the
    // writer or write themselves, so the lines logged and not yet written stay within a few
    // times the bound (a batch taken, the 4 MiB waiting, a line per thread), never growing with
    // the stream. On one processor, a writer that woke the waiting threads while it still
    // held the turn lost the core to them, and they logged on meanwhile.
    {
        SCOPED_TRACE("on every processor");
        logFasterThanTheQueueWrites();
    }
    {
        SCOPED_TRACE("on one processor");
        OnOneProcessor one;
        logFasterThanTheQueueWrites();
    }
}

// Where the writer of a `HeldWriter` is held.
enum class HeldAt {
    gettingReady,     // a drain's turn, looking for a full block before it takes the lines
    formatting,       // formatting the line that holds "<hold>"
    puttingLinesOut,  // in `didWriteLines` after the batch that wrote "<hold>"
};

// Holds at the line "<hold>", in its formatter.
class HoldingFormatter : public Scribe::LogFormatterProtocol {
public:
    explicit HoldingFormatter(Hold& hold) : hold_(hold) {}
    std::string format(Scribe::LogDetails&, std::string& message) override {
        if (message.find("> <hold>") != std::string::npos) hold_.here();
        return message;
    }
    std::string debugDescription() const override { return "HoldingFormatter"; }

private:
    Hold& hold_;
};

// A file destination whose writer is held once, at `at`.
class HeldWriter : public FileDestination {
public:
    static std::shared_ptr<HeldWriter> create(const std::filesystem::path& path, HeldAt at) {
        std::shared_ptr<HeldWriter> destination(new HeldWriter(path, at));
        destination->finishCreation();
        destination->setShowDate(false);
        destination->setShowLevel(false);
        destination->setShowFileName(false);
        destination->setShowLineNumber(false);
        destination->setShowFunctionName(false);
        if (at == HeldAt::formatting) {
            destination->setFormatters(Scribe::FormatterList{{std::make_shared<HoldingFormatter>(destination->hold)}});
        }
        return destination;
    }
    Hold hold;

protected:
    HeldWriter(const std::filesystem::path& path, HeldAt at)
        : FileDestination(nullptr, path.string(), "file", false, std::nullopt, std::nullopt), at_(at) {}
    void write(const std::string& message) override {
        if (at_ == HeldAt::puttingLinesOut && message.find("> <hold>") != std::string::npos) holdAtPuttingOut_ = true;
        FileDestination::write(message);
    }
    void didWriteLines() override {
        if (std::exchange(holdAtPuttingOut_, false)) hold.here();
        FileDestination::didWriteLines();
    }

private:
    HeldAt at_;
    bool holdAtPuttingOut_ = false;  // touched under the writing only
};

// A line past the 4 MiB bound on its own: "<label> yyy…".
std::string pastTheBound(const std::string& label) { return label + " " + std::string(4 * 1024 * 1024, 'y'); }

TEST(Bound, ALogCallPastTheBoundReturnsOnceItsLineIsInTheFileWhileAnotherThreadWritesLines) {
    // A thread whose line leaves more than 4 MiB waiting while another thread holds the turn
    // and writes lines waits for that writer, and returns once its line is in the file: it
    // writes it itself once the turn is free, or the writer it waited for has taken it. Getting
    // ready to write (a drain's turn looking for a full block) and putting the gathered lines
    // out (`didWriteLines`) are writing too: a thread that took either for no writer returned
    // at once, its line left waiting, and the lines waiting grew past the bound. The writer
    // is a drain's turn when getting ready, else a thread past the bound on a suspended queue
    // (so that no turn of the drain competes for the turn afterwards).
    struct Case {
        const char* name;
        HeldAt at;
    };
    const Case cases[] = {
        {"getting ready", HeldAt::gettingReady},
        {"formatting", HeldAt::formatting},
        {"putting the gathered lines out", HeldAt::puttingLinesOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "a.log";
        auto logger = Logger::create("l", false);
        auto d = HeldWriter::create(path, c.at);
        auto queue = platform::DispatchQueue::create("test-bound-held-writer");
        d->logQueue = queue;
        logger->add(d);
        d->isOpen();  // its opening lines are written: the next turn of the drain takes "<hold>"
        std::thread holder;
        if (c.at == HeldAt::gettingReady) {
            sleepHold = &d->hold;
            sleepHeldOn = queue.get();
            logger->info("<hold>");
        } else {
            logging_test::holdQueue(*queue);
            holder = std::thread([&] { logger->info(pastTheBound("<hold>")); });
        }
        EXPECT_TRUE(logging_test::awaitTrue([&] { return d->hold.entered.load(); })) << "the writer was never held";
        std::atomic<pid_t> thread = 0;
        std::atomic<bool> returned = false;
        bool inTheFileOnReturn = false;
        std::thread waiting([&] {
            thread = ::gettid();
            logger->info(pastTheBound("<past>"));
            inTheFileOnReturn = readFile(path).find("> <past> ") != std::string::npos;
            returned = true;
        });
        EXPECT_TRUE(logging_test::awaitTrue([&] { return returned || (thread != 0 && logging_test::sleeps(thread)); }));
        d->hold.release.set_value();
        waiting.join();
        if (holder.joinable()) holder.join();
        sleepHeldOn = nullptr;
        EXPECT_TRUE(inTheFileOnReturn) << "the call returned before its line was in the file";
        if (c.at != HeldAt::gettingReady) queue->resume();
        d->isOpen();
        const auto text = readFile(path);
        EXPECT_NE(text.find("> <hold>"), std::string::npos);
        EXPECT_NE(text.find("> <past> "), std::string::npos);
        logger->remove(d);
    }
}

}  // namespace
