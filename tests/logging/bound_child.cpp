// A program in which threads log past the 4 MiB bound on waiting lines into a queued file
// destination while nothing can run the destination's queue: a case that hangs the process
// when a thread past the bound waits for the queue. Each case ends by itself, checks that
// every line is in the files exactly once, and answers 0 (3 when a line is missing or twice).
// Usage: logging_bound_child <case> <lines> <log file>
//   pool       the dispatch pool runs four blocks at once; four blocks on the global queue
//              meet, then each logs <lines> lines into a destination on a serial background
//              queue, whose drain so finds every worker busy
//   pool-global  the same, the destination's queue being the global background queue
//   target-sync  the log queue targets a serial queue; a sync block on that queue logs
//   busy-queue   the log queue runs a block that waits until the logging thread is done
//   completion-joins  a rotating destination of 1 MiB: its first rotation's completion
//                starts a thread that logs <lines> lines and joins it
//   held-turn    a flush's completion runs holding a destination's turn (its formatter
//                flushed it while the queue it was taken from wrote its last batch) and logs
//                <lines> lines into a second destination, whose writer, in its formatter,
//                waits for that turn
//   flush-completion-waits  a thread logs <lines> lines into a file destination that writes
//                slower; at every 10,000th line the drain's formatter waits until that
//                thread sleeps past the bound, takes the queue away, flushes (the batch's
//                writer runs the completion after its lines, still holding the drain's
//                turn) with a completion that waits for 100 more lines of that thread, and
//                gives the queue back; answers 5 when the drain formatted no such line
//   completions-wait  two threads log <lines> lines each into a rotating destination of
//                4 MiB that writes slower than they log; each rotation's completion waits
//                until the stream threads other than its own have logged 100 more lines (or
//                are done)
//   queue-less-writer  <lines> rounds on one processor: a thread writes the waiting lines
//                itself after the queue was taken away while another sleeps past the bound
//                on a second, suspended queue; answers 4 when the sleeping thread's call does
//                not return once the writer is done
//   completion-writes  a rotation's completion closes the file, writing the lines a thread
//                logged, while that thread logs on past the bound, then waits for that
//                thread's call to return; answers 4 when it waited in vain
//   cancelled-writer  a thread writing past the bound is cancelled inside a line's
//                formatter; the <lines> lines logged after must all be written
//   cancelled-completion  a thread is cancelled inside a flush's completion, its queue taken
//                away; the <lines> lines logged after, past the bound, must all be written
//   throws-<code>-<where>  a formatter, filter, write or didWriteLines that throws on one
//                line, or a rotation's completion that throws, written past the bound, after the queue
//                was taken away, on the queue or with no queue ever, then a throwing flush's
//                completion; the other <lines> lines must be written once and no exception
//                reach a log call (see `throwingUserCode`)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/FileDestination.h"
#include "logging/FilterProtocol.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ThreadPool.h"
#include "tests/logging/LoggingChild.h"

using namespace ::Scribe;

namespace {

// About 96 characters: "<label> <n> xxx…".
void logLine(::Scribe::Scribe& logger, const std::string& label, int i) {
    std::string line = label + " " + std::to_string(i) + " ";
    logger.info(line + std::string(96 - std::min<std::size_t>(line.size(), 90), 'x'));
}

void logLines(::Scribe::Scribe& logger, const std::string& label, int lines) {
    for (int i = 0; i < lines; ++i) logLine(logger, label, i);
}

void flushAndWait(FileDestination& destination) {
    auto flushed = std::make_shared<std::atomic<bool>>(false);
    destination.flush([flushed] {
        *flushed = true;
        flushed->notify_one();
    });
    flushed->wait(false);
}

// 0 when every label's lines 0..<lines are in the folder's files exactly once.
int everyLineOnce(const std::filesystem::path& folder, const std::map<std::string, int>& expected) {
    std::map<std::string, std::multiset<int>> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const auto start = line.find("> ");
            if (start == std::string::npos) continue;
            const auto space = line.find(' ', start + 2);
            if (space == std::string::npos) continue;
            const auto label = line.substr(start + 2, space - start - 2);
            if (!expected.count(label)) continue;
            found[label].insert(std::atoi(line.c_str() + space + 1));
        }
    }
    for (const auto& [label, lines] : expected) {
        const auto& seen = found[label];
        if (static_cast<int>(seen.size()) != lines) return 3;
        for (int i = 0; i < lines; ++i) {
            if (seen.count(i) != 1) return 3;
        }
    }
    return 0;
}

int poolBlocks(bool globalLogQueue, int lines, const std::filesystem::path& path) {
    constexpr int kWorkers = 4;
    platform::detail::ThreadPool::shared().setSoftLimit(kWorkers);
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    file->logQueue = globalLogQueue ? platform::DispatchQueue::global(platform::DispatchQoS::background)
                                    : platform::DispatchQueue::create("log", platform::DispatchQoS::background);
    logger->add(file);
    auto group = platform::DispatchGroup::create();
    std::map<std::string, int> expected;
    std::latch everyWorkerBusy(kWorkers);
    for (int block = 0; block < kWorkers; ++block) {
        const auto label = "block" + std::to_string(block);
        expected[label] = lines;
        platform::DispatchQueue::global()->async(group, [&logger, &everyWorkerBusy, label, lines] {
            everyWorkerBusy.arrive_and_wait();
            logLines(*logger, label, lines);
        });
    }
    group->wait();
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), expected);
}

int targetSync(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    auto target = platform::DispatchQueue::create("target");
    file->logQueue = platform::DispatchQueue::create("log", platform::DispatchQoS::unspecified, {}, target);
    logger->add(file);
    target->sync([&] { logLines(*logger, "sync", lines); });
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), {{"sync", lines}});
}

int busyQueue(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    auto queue = platform::DispatchQueue::create("log");
    file->logQueue = queue;
    logger->add(file);
    auto loggingDone = platform::DispatchSemaphore::create(0);
    queue->async([loggingDone] { loggingDone->wait(); });
    std::thread([&] {
        logLines(*logger, "busy", lines);
        loggingDone->signal();
    }).join();
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), {{"busy", lines}});
}

int completionJoins(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = AutoRotatingFileDestination::create(nullptr, path.string(), "file", false, std::nullopt, std::nullopt,
                                                    1 << 20, 0, nullptr, 255);
    file->logQueue = platform::DispatchQueue::create("log");
    auto joined = std::make_shared<std::atomic<bool>>(false);
    auto* log = logger.get();
    file->autoRotationCompletion = [joined, log, lines](bool) {
        if (joined->exchange(true)) return;
        std::thread([log, lines] { logLines(*log, "worker", lines); }).join();
    };
    logger->add(file);
    // Past 1 MiB, so the first rotation comes while these are written.
    logLines(*logger, "caller", 15000);
    flushAndWait(*file);
    flushAndWait(*file);
    if (!joined->load()) return 4;
    return everyLineOnce(path.parent_path(), {{"caller", 15000}, {"worker", lines}});
}

// One thread's stream of "<label> <n> …" lines past the bound (each 10,000th, from the
// 5,000th, also holds "flush-here"), and a wait for its progress that completions use: it
// ends once the stream has logged 100 more lines, or is done.
struct Stream {
    std::atomic<pid_t> thread = 0;
    std::atomic<long> logged = 0;
    std::atomic<bool> done = false;

    void log(::Scribe::Scribe& logger, const std::string& label, int lines) {
        thread = ::gettid();
        for (int n = 0; n < lines; ++n) {
            logLine(logger, n % 10000 == 5000 ? label + " " + std::to_string(n) + " flush-here" : label, n);
            logged = n + 1;
        }
        done = true;
    }
    void waitFor100More() const {
        const long before = logged;
        while (!done && logged < before + 100) std::this_thread::yield();
    }
};

// Two threads logging "stream0 …" and "stream1 …", and a wait that ends once every stream
// thread but the caller has logged 100 more lines, or is done.
class TwoStreams {
public:
    void start(::Scribe::Scribe& logger, int lines) {
        for (int i = 0; i < 2; ++i) {
            threads_[i] = std::thread([this, &logger, lines, i] {
                self = i;
                streams_[i].log(logger, "stream" + std::to_string(i), lines);
            });
        }
    }
    void join() {
        for (auto& thread : threads_) thread.join();
    }
    void waitForTheOthers() const {
        for (int i = 0; i < 2; ++i) {
            if (i != self) streams_[i].waitFor100More();
        }
    }

private:
    static thread_local int self;
    std::thread threads_[2];
    Stream streams_[2];
};
thread_local int TwoStreams::self = -1;

// A rotating destination of 4 MiB whose writing falls behind its logging threads.
class SlowRotating : public AutoRotatingFileDestination {
public:
    static std::shared_ptr<SlowRotating> create(const std::string& path) {
        return createAs<SlowRotating>(nullptr, path, "file", false, std::nullopt, std::nullopt, 4 << 20, 0, nullptr,
                                      255);
    }
    void write(const std::string& message) override {
        logging_test::spendWithoutSleeping(std::chrono::microseconds(2));
        AutoRotatingFileDestination::write(message);
    }

protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;
};

int completionsWait(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = SlowRotating::create(path.string());
    file->logQueue = platform::DispatchQueue::create("log");
    TwoStreams streams;
    file->autoRotationCompletion = [&streams](bool) { streams.waitForTheOthers(); };
    logger->add(file);
    streams.start(*logger, lines);
    streams.join();
    flushAndWait(*file);
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), {{"stream0", lines}, {"stream1", lines}});
}

// A file destination whose writing falls behind its logging thread.
class SlowFile : public FileDestination {
public:
    static std::shared_ptr<SlowFile> create(const std::string& path) {
        std::shared_ptr<SlowFile> destination(new SlowFile(path));
        destination->finishCreation();
        return destination;
    }
    void write(const std::string& message) override {
        logging_test::spendWithoutSleeping(std::chrono::microseconds(2));
        FileDestination::write(message);
    }

protected:
    explicit SlowFile(const std::string& path)
        : FileDestination(nullptr, path, "file", false, std::nullopt, std::nullopt) {}
};

// The stream of `flush-completion-waits`, and the drain's formatter that flushes in place at
// its lines that hold "flush-here".
struct FlushInPlace : LogFormatterProtocol {
    FileDestination* destination = nullptr;
    Stream stream;
    std::atomic<int> flushes = 0;

    std::string format(LogDetails&, std::string& message) override {
        if (message.find("flush-here") == std::string::npos || ::gettid() == stream.thread) return message;
        // Asleep past the bound, waiting for this writer, it logs nothing meanwhile.
        while (!stream.done && !logging_test::sleeps(stream.thread)) std::this_thread::yield();
        auto queue = destination->logQueue.get();
        destination->logQueue = nullptr;
        destination->flush([this] { stream.waitFor100More(); });
        destination->logQueue = queue;
        ++flushes;
        return message;
    }
    std::string debugDescription() const override { return "FlushInPlace"; }
};

int flushCompletionWaits(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = SlowFile::create(path.string());
    auto flushing = std::make_shared<FlushInPlace>();
    flushing->destination = file.get();
    file->setFormatters(FormatterList{{flushing}});
    file->logQueue = platform::DispatchQueue::create("log");
    logger->add(file);
    std::thread([&] { flushing->stream.log(*logger, "stream", lines); }).join();
    flushAndWait(*file);
    if (flushing->flushes == 0) return 5;
    return everyLineOnce(path.parent_path(), {{"stream", lines}});
}

// Calls `action` once, inside the formatting of the first line that holds `marker`.
class ActingFormatter : public LogFormatterProtocol {
public:
    ActingFormatter(std::string marker, std::function<void()> action)
        : marker_(std::move(marker)), action_(std::move(action)) {}
    std::string format(LogDetails&, std::string& message) override {
        if (action_ && message.find(marker_) != std::string::npos) std::exchange(action_, {})();
        return message;
    }
    std::string debugDescription() const override { return "ActingFormatter"; }

private:
    std::string marker_;
    std::function<void()> action_;
};

int heldTurn(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto flushingLogger = ::Scribe::Scribe::create("flushing", false);
    auto flushing = FileDestination::create(nullptr, (path.parent_path() / "flushing.log").string(), "flushing", false);
    auto waiting = FileDestination::create(nullptr, path.string(), "file", false);
    std::latch waiterInFormatter(1), completionStarted(1), completionDone(1);
    auto* log = logger.get();
    auto* flushed = flushing.get();
    // The completion runs on the flushing destination's old queue, holding that drain's turn.
    flushing->setFormatters(FormatterList{{std::make_shared<ActingFormatter>("<flush>", [&, log, flushed, lines] {
        flushed->flush([&, log, lines] {
            waiterInFormatter.wait();
            completionStarted.count_down();
            logLines(*log, "held", lines);
            completionDone.count_down();
        });
    })}});
    // The writer of the other destination asks the flushing one, holding its own writing.
    waiting->setFormatters(FormatterList{{std::make_shared<ActingFormatter>("<wait>", [&, flushed] {
        waiterInFormatter.count_down();
        completionStarted.wait();
        flushed->isOpen();
    })}});
    auto flushingQueue = platform::DispatchQueue::create("flushing");
    flushing->logQueue = flushingQueue;
    flushingLogger->add(flushing);
    waiting->logQueue = platform::DispatchQueue::create("waiting");
    logger->add(waiting);
    flushing->isOpen();
    flushingQueue->suspend();
    flushingLogger->info("<flush>");
    flushing->logQueue = nullptr;  // the turn queued for "<flush>" writes it, its queue taken away
    logger->info("<wait>");
    flushingQueue->resume();
    completionDone.wait();
    flushAndWait(*waiting);
    return everyLineOnce(path.parent_path(), {{"held", lines}});
}

// The calling thread, and the threads it starts after, on the process's first processor.
void onFirstProcessor() {
    cpu_set_t own;
    sched_getaffinity(0, sizeof own, &own);
    const cpu_set_t one = logging_test::firstProcessorOf(own);
    sched_setaffinity(0, sizeof one, &one);
}

// A thread's log calls, watched from another: how many it began and ended, and its id.
struct Caller {
    std::atomic<pid_t> thread = 0;
    std::atomic<int> begun = 0, ended = 0;

    void log(::Scribe::Scribe& logger, const std::string& label, int lines, std::size_t bytes) {
        thread = ::gettid();
        for (int n = 0; n < lines; ++n) {
            ++begun;
            logger.info(label + " " + std::to_string(n) + " " + std::string(bytes, 'x'));
            ++ended;
        }
    }
    // Inside a log call and asleep: past the bound, waiting for the writer.
    bool waitsInACall() const { return begun != ended && logging_test::sleeps(thread); }
    // Waits up to ten seconds for the call under way to return; false when it has not.
    bool callReturns() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ended != begun) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

// The formatter of `queue-less-writer`: at the line that holds "gate", it waits until the
// thread past the bound sleeps in its log call.
struct Gate : LogFormatterProtocol {
    const Caller* pastTheBound = nullptr;
    std::atomic<bool> reached = false;

    std::string format(LogDetails&, std::string& message) override {
        if (message.find("gate") == std::string::npos) return message;
        reached = true;
        reached.notify_all();
        while (!pastTheBound->waitsInACall()) std::this_thread::yield();
        return message;
    }
    std::string debugDescription() const override { return "Gate"; }
};

// A thread writes the waiting lines itself, its queue taken away (another line waits on a
// suspended queue), while a second suspended queue is given and another thread logs past
// the bound and sleeps waiting for it. Once that writer is done, the waiting thread's call
// returns (answers 4 when it has not within ten seconds).
int queueLessWriter(int rounds, const std::filesystem::path& path) {
    onFirstProcessor();  // and so every thread started after
    for (int round = 0; round < rounds; ++round) {
        const auto file = path.parent_path() / ("round" + std::to_string(round) + ".log");
        auto logger = ::Scribe::Scribe::create("child", false);
        auto destination = FileDestination::create(nullptr, file.string(), "file", false);
        Caller pastTheBound;
        auto gate = std::make_shared<Gate>();
        gate->pastTheBound = &pastTheBound;
        destination->setFormatters(FormatterList{{gate}});
        logger->add(destination);
        auto first = platform::DispatchQueue::create("first"), second = platform::DispatchQueue::create("second");
        first->suspend();
        second->suspend();
        destination->logQueue = first;
        logLine(*logger, "waiting", 0);
        destination->logQueue = nullptr;
        std::thread writer([&] { logLine(*logger, "gate", 0); });
        gate->reached.wait(false);
        destination->logQueue = second;
        std::thread waiter([&] { pastTheBound.log(*logger, "bound", 3, 1 << 20); });
        writer.join();
        const bool returned = pastTheBound.callReturns();
        second->resume();  // wakes a waiter that slept on, so the process can end
        waiter.join();
        first->resume();
        flushAndWait(*destination);
        if (!returned) return 4;
        if (everyLineOnce(path.parent_path(), {{"waiting", 1}, {"gate", 1}, {"bound", 3}}) != 0) return 3;
        std::filesystem::remove(file);
    }
    return 0;
}

// The formatter of `completion-writes`: at the line "rotate-here" it rotates its own
// destination with `completion`; while `writesInCompletion` is set, at the first line of
// the logging thread it says so (`writing`) and waits until that thread sleeps in a log call.
struct RotateThenGate : LogFormatterProtocol {
    FileDestination* destination = nullptr;
    std::string archive;
    const Caller* pastTheBound = nullptr;
    std::function<void(bool)> completion;
    std::atomic<bool> writesInCompletion = false, writing = false;
    bool gated = false;  // touched under the destination's writing only

    std::string format(LogDetails&, std::string& message) override {
        if (message.find("rotate-here") != std::string::npos) {
            destination->rotateFile(archive, completion);
        } else if (writesInCompletion && !gated && message.find("> bound ") != std::string::npos) {
            gated = true;
            writing = true;
            writing.notify_all();
            while (!pastTheBound->waitsInACall()) std::this_thread::yield();
        }
        return message;
    }
    std::string debugDescription() const override { return "RotateThenGate"; }
};

// A rotation's completion, run on the queue holding the destination's turn, closes the
// file, and so writes the lines a thread logged meanwhile; that thread, logging on past the
// bound while they are written, sleeps waiting for that writing. The completion then waits
// for that thread's call to return: the writer woke it as it finished, since the completion
// around it may wait for it. Answers 4 when the completion waited ten seconds in vain. The
// thread logs its lines past the bound only once the writing has begun: before, with the
// turn held by a completion not writing, every call hands its line over and returns.
int completionWrites(const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", true);  // reopened below
    Caller pastTheBound;
    auto gate = std::make_shared<RotateThenGate>();
    gate->destination = file.get();
    gate->archive = path.string() + ".first";
    gate->pastTheBound = &pastTheBound;
    std::atomic<bool> started = false, timedOut = false;
    auto* raw = file.get();
    gate->completion = [&, raw](bool) {
        started = true;
        started.notify_all();
        // What the thread hands over now waits: the turn is held here, and nobody writes.
        while (pastTheBound.ended < 3) std::this_thread::yield();
        gate->writesInCompletion = true;
        raw->closeLogFile();  // writes what waits first, and leaves no work of its own
        gate->writesInCompletion = false;
        timedOut = !pastTheBound.callReturns();
        raw->openLogFile();
    };
    file->setFormatters(FormatterList{{gate}});
    file->logQueue = platform::DispatchQueue::create("log");
    logger->add(file);
    logLine(*logger, "rotate-here", 0);
    started.wait(false);
    pastTheBound.log(*logger, "bound", 3, 1 << 20);
    gate->writing.wait(false);
    pastTheBound.log(*logger, "past", 7, 1 << 20);
    flushAndWait(*file);
    if (timedOut) return 4;
    return everyLineOnce(path.parent_path(), {{"bound", 3}, {"past", 7}, {"rotate-here", 1}});
}

// User code that throws at the line that holds "boom": a formatter, a filter or the
// destination's `write`.
struct ThrowingFormatter : LogFormatterProtocol {
    std::string format(LogDetails&, std::string& message) override {
        if (message.find("boom") != std::string::npos) throw std::runtime_error("formatter failed");
        return message;
    }
    std::string debugDescription() const override { return "ThrowingFormatter"; }
};
struct ThrowingFilter : FilterProtocol {
    bool shouldExclude(LogDetails&, std::string& message) override {
        if (message.find("boom") != std::string::npos) throw std::bad_alloc();
        return false;
    }
    std::string debugDescription() const override { return "ThrowingFilter"; }
};
class ThrowingFile : public FileDestination {
public:
    static std::shared_ptr<ThrowingFile> create(const std::string& path) {
        std::shared_ptr<ThrowingFile> destination(new ThrowingFile(path));
        destination->finishCreation();
        return destination;
    }
    std::atomic<bool> throwsInWrite = false, throwsInDidWriteLines = false;
    void write(const std::string& message) override {
        if (throwsInWrite && message.find("boom") != std::string::npos) throw std::runtime_error("write failed");
        if (throwsInDidWriteLines && message.find("boom") != std::string::npos) boomInBatch_ = true;
        FileDestination::write(message);
    }
    // Throws after the batch that wrote "boom", before putting its lines out.
    void didWriteLines() override {
        if (std::exchange(boomInBatch_, false)) throw std::runtime_error("didWriteLines failed");
        FileDestination::didWriteLines();
    }

protected:
    explicit ThrowingFile(const std::string& path)
        : FileDestination(nullptr, path, "file", false, std::nullopt, std::nullopt) {}

private:
    bool boomInBatch_ = false;  // touched under the writing only
};

// A rotating destination of 1 MiB, kept beside its archives, whose clock moves a second at
// every reading, so that each rotation gets an archive of its own; its completion counts
// itself and throws.
class ThrowingCompletion : public AutoRotatingFileDestination {
public:
    static std::shared_ptr<ThrowingCompletion> create(const std::string& path) {
        auto destination = createAs<ThrowingCompletion>(nullptr, path, "file", false, std::nullopt, std::nullopt,
                                                        1 << 20, 0, nullptr, 255);
        auto completions = destination->completions;
        destination->autoRotationCompletion = [completions](bool) {
            ++*completions;
            throw std::runtime_error("completion failed");
        };
        return destination;
    }
    std::shared_ptr<std::atomic<int>> completions = std::make_shared<std::atomic<int>>(0);

protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;
    platform::Date currentDate() const override {
        return platform::Date::fromTimeIntervalSince1970(1714558830.0 + static_cast<double>(ticks_++));
    }

private:
    mutable std::atomic<long> ticks_ = 0;
};

// A caller that counts what its log calls throw, and goes on.
void logCountingWhatItThrows(::Scribe::Scribe& logger, const std::string& line, int& thrown) {
    try {
        logger.info(line);
    } catch (...) {
        ++thrown;
    }
}

// `throws-<code>-<where>`: the line "boom" (the 100th) throws in <code> (formatter, filter,
// write; didWriteLines after its batch) as it is written <where>: past-the-bound (the queue suspended, so the logging
// thread writes it), without-queue (handed to a suspended queue that is then taken away,
// so the next line's thread writes it), on-queue (by the drain), never-queued (by its own
// call, no queue ever given), logged from a thread that runs no queue. The code `completion` is a rotating destination's completion,
// which throws at every rotation of the lines so written. Then a flush's completion that
// throws, and a flush. Every other line must be written once (else 3; "boom" too when only
// didWriteLines threw: its lines go out with the next batch's), no exception reach a log call
// (else 6), and every rotation run its completion (else 4).
int throwingUserCode(const std::string& code, const std::string& where, int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    std::shared_ptr<FileDestination> file;
    std::shared_ptr<std::atomic<int>> completions;
    if (code == "completion") {
        auto rotating = ThrowingCompletion::create(path.string());
        completions = rotating->completions;
        file = rotating;
    } else {
        auto throwing = ThrowingFile::create(path.string());
        if (code == "formatter") throwing->setFormatters(FormatterList{{std::make_shared<ThrowingFormatter>()}});
        else if (code == "filter") throwing->setFilters(FilterList{{std::make_shared<ThrowingFilter>()}});
        else if (code == "write") throwing->throwsInWrite = true;
        else if (code == "didWriteLines") throwing->throwsInDidWriteLines = true;
        else return 2;
        file = throwing;
    }
    if (where != "past-the-bound" && where != "without-queue" && where != "on-queue" && where != "never-queued") {
        return 2;
    }
    const bool suspended = where == "past-the-bound" || where == "without-queue";
    auto queue = platform::DispatchQueue::create("log");
    if (where != "never-queued") file->logQueue = queue;
    logger->add(file);  // opens the file (on the queue, when it has one)
    const auto filesBeside = [&] {
        return std::distance(std::filesystem::directory_iterator(path.parent_path()),
                             std::filesystem::directory_iterator());
    };
    const auto filesBefore = filesBeside();
    if (suspended) queue->suspend();
    const std::string text(1024, 'x');
    int thrown = 0;
    // On a thread of its own: the main thread counts as the main queue's.
    std::thread([&] {
        for (int n = 0; n < lines; ++n) {
            if (n == 100 && !completions) logCountingWhatItThrows(*logger, "boom " + text, thrown);
            if (n == 100 && where == "without-queue") file->logQueue = nullptr;
            logCountingWhatItThrows(*logger, "keep " + std::to_string(n) + " " + text, thrown);
        }
    }).join();
    if (suspended) queue->resume();
    file->flush([] { throw std::runtime_error("completion failed"); });
    flushAndWait(*file);
    if (thrown > 0) return 6;
    // Every rotation moved the file to an archive of its own, beside it.
    const auto rotations = filesBeside() - filesBefore;
    if (completions && (rotations < 3 || *completions != rotations)) return 4;
    if (code == "didWriteLines") return everyLineOnce(path.parent_path(), {{"keep", lines}, {"boom", 1}});
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.find("> boom") != std::string::npos) return 3;
    }
    return everyLineOnce(path.parent_path(), {{"keep", lines}});
}

// Lets the test cancel the thread that formats the line "cancel-here", inside that line.
struct CancelledInFormatter : LogFormatterProtocol {
    std::atomic<bool> reached = false;
    std::string format(LogDetails&, std::string& message) override {
        if (message.find("cancel-here") == std::string::npos) return message;
        reached = true;
        reached.notify_all();
        for (;;) ::pthread_testcancel();
    }
    std::string debugDescription() const override { return "CancelledInFormatter"; }
};

// A thread past the bound, writing the waiting lines itself (the queue suspended), is
// cancelled inside a line's formatter and unwinds. The destination goes on: the lines
// logged after, past the bound again, are written, and a flush completes (the child hangs
// when they are left to the batch the cancelled thread never finished).
int cancelledWriter(int lines, const std::filesystem::path& path) {
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer's own handling of a cancelled thread's unwinding reports an
    // error in its runtime (unpoisoning the thread's stacks), whatever the code unwound.
    return 77;
#endif
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    auto cancelling = std::make_shared<CancelledInFormatter>();
    file->setFormatters(FormatterList{{cancelling}});
    auto queue = platform::DispatchQueue::create("log");
    file->logQueue = queue;
    logger->add(file);
    file->isOpen();
    queue->suspend();
    std::thread cancelled([&] {
        logLine(*logger, "cancel-here", 0);
        logLines(*logger, "before", lines);  // past the bound: this thread writes the lines
    });
    cancelling->reached.wait(false);
    ::pthread_cancel(cancelled.native_handle());
    cancelled.join();
    logLines(*logger, "after", lines);
    queue->resume();
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), {{"after", lines}});
}

// A thread is cancelled inside a flush's completion, which the flush runs, holding nothing,
// after it wrote the line handed to a suspended queue taken away since. The thread unwinds
// (swallowing the unwinding would abort the process), and the destination goes on: the
// lines logged after, past the bound, are written, and a flush completes.
int cancelledCompletion(int lines, const std::filesystem::path& path) {
#ifdef __SANITIZE_ADDRESS__
    return 77;  // see `cancelledWriter`
#endif
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    auto queue = platform::DispatchQueue::create("log");
    file->logQueue = queue;
    logger->add(file);
    file->isOpen();
    queue->suspend();
    logLine(*logger, "waiting", 0);
    file->logQueue = nullptr;
    std::atomic<bool> reached = false;
    std::thread cancelled([&] {
        file->flush([&] {
            reached = true;
            reached.notify_all();
            for (;;) ::pthread_testcancel();
        });
    });
    reached.wait(false);
    ::pthread_cancel(cancelled.native_handle());
    cancelled.join();
    file->logQueue = queue;
    logLines(*logger, "after", lines);  // past the bound: this thread writes the lines
    queue->resume();
    flushAndWait(*file);
    return everyLineOnce(path.parent_path(), {{"waiting", 1}, {"after", lines}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string which = argv[1];
    const int lines = std::atoi(argv[2]);
    const std::filesystem::path path = argv[3];
    if (which == "pool") return poolBlocks(false, lines, path);
    if (which == "pool-global") return poolBlocks(true, lines, path);
    if (which == "target-sync") return targetSync(lines, path);
    if (which == "busy-queue") return busyQueue(lines, path);
    if (which == "completion-joins") return completionJoins(lines, path);
    if (which == "held-turn") return heldTurn(lines, path);
    if (which == "completions-wait") return completionsWait(lines, path);
    if (which == "flush-completion-waits") return flushCompletionWaits(lines, path);
    if (which == "queue-less-writer") return queueLessWriter(lines, path);
    if (which == "completion-writes") return completionWrites(path);
    if (which == "cancelled-writer") return cancelledWriter(lines, path);
    if (which == "cancelled-completion") return cancelledCompletion(lines, path);
    if (which.rfind("throws-", 0) == 0) {
        const auto dash = which.find('-', 7);
        if (dash == std::string::npos) return 2;
        return throwingUserCode(which.substr(7, dash - 7), which.substr(dash + 1), lines, path);
    }
    return 2;
}
