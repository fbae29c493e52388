// A seeded randomized run of three file destinations on one logger. Four threads log lines,
// flush, rotate (`rotateFile` to a fresh path, `rotate()`), ask `isOpen`, and give, change
// or take away each destination's `logQueue` (serial and concurrent queues), while small
// size limits rotate the files by themselves, rotation completions log, flush or rotate
// another destination, and a formatter logs. Some of it is slow on purpose: a thread holds a
// queue (suspended, or kept busy by a block) while it logs long lines past the 4 MiB bound on
// waiting lines; completions and blocks wait until the workers have moved on; and a filter and
// a formatter flush, close and reopen, or rotate their own destination from inside the writing
// of its lines, or ask the other one's `isOpen` outside it. It checks what the logger promises:
//  - every line is in each destination's files (archives oldest first, then the current
//    file) exactly once, and each thread's lines in the order it logged them;
//  - a block queued on a serial log queue after a log call returned finds the line (and the
//    thread's earlier ones) in the files, whoever wrote it and whatever the queue changes;
//  - one writer at a time: the completions of automatic rotations made in batches written on
//    the destination's queue never run at once, and no batch writes a caller line between such a
//    rotation and the end of its completion;
//  - a thread that made an automatic rotation while writing a round of lines (a drain's turn,
//    a flush, waiting lines it writes itself, or one line on its own) writes no further
//    caller line of that round before the rotation's completion has run on it; and every
//    automatic rotation's completion runs, on the thread that rotated;
//  - a flush's completion runs exactly once, after every line its thread logged before the
//    flush is in the files; without a queue, before `flush` returns;
//  - without a queue, a filter or formatter of a line written on its own runs outside the
//    destination's writing.
// Lines of other threads, and lines that work left for after the writing writes in the order
// it was left (ahead of a completion left later), may reach the new file first: the logger
// promises nothing more there. A round that does not end within a generous time names its
// seed and ends the process, so a hang shows which seed to run again.
// SKYREACH_RANDOM_SECONDS sets how long rounds go on (at least one), SKYREACH_RANDOM_SEED the
// seed of the first round; a failure names the seed of its round. Under ThreadSanitizer the
// rounds are shorter. The marks of the lines, the holds and the watchdog are in LoggerRandomRun.h,
// the watched destinations in WatchedFileDestination.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LoggerRandomRun.h"
#include "tests/logging/WatchedFileDestination.h"
#include "tests/support/TempDir.h"

using namespace ::Scribe;
using Logger = ::Scribe::Scribe;
using testing_support::TempDir;

namespace {

using namespace logger_random;
// A burst's long lines, and how much of them it logs: past the 4 MiB the queue may hold.
constexpr std::size_t kBurstLine = 512 * 1024;
constexpr std::size_t kBurstBytes = 4 * 1024 * 1024 + 512 * 1024;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

class Round;

// A filter (of B) and a formatter (of A) that now and then work on their own destination's file
// while its line is on its way (see `Round::fileWork`).
class FileWork : public FilterProtocol, public LogFormatterProtocol {
public:
    FileWork(std::weak_ptr<Round> round, std::size_t own) : round_(std::move(round)), own_(own) {}
    bool shouldExclude(LogDetails&, std::string& message) override {
        act(message);
        return false;
    }
    std::string format(LogDetails&, std::string& message) override {
        act(message);
        return message;
    }
    std::string debugDescription() const override { return "FileWork"; }

private:
    void act(const std::string& message);
    std::weak_ptr<Round> round_;
    const std::size_t own_;
};

// ---- The run's settings ----
struct Settings {
    std::uint64_t seed;
    double seconds;
    int threads;
    int operationsPerThread;

    static Settings fromEnvironment() {
        Settings settings{std::random_device{}(), kUnderThreadSanitizer ? 2.0 : 3.0, 4,
                          kUnderThreadSanitizer ? 120 : 400};
        if (const char* seed = std::getenv("SKYREACH_RANDOM_SEED")) settings.seed = std::strtoull(seed, nullptr, 10);
        if (const char* seconds = std::getenv("SKYREACH_RANDOM_SECONDS")) settings.seconds = std::atof(seconds);
        return settings;
    }
};

// ---- One round: a logger, its three destinations and their queues, in a folder of its own ----
// A rotates at a small size and has the echoing formatter and a file-working one; B rotates at
// another size and has a file-working filter; C is a plain file destination. A's completions may
// log, flush B or C, rotate C, or wait; B's may log, flush A or C, or wait. A completion waits
// only for C's queue (to rotate it), C's queue is its own and C has no completion, so no two
// queues ever wait for each other. One destination of the round takes the bursts of long lines
// (logged at level verbose, which only it admits).
class Round : public std::enable_shared_from_this<Round> {
public:
    static std::shared_ptr<Round> make(const std::filesystem::path& folder, const Settings& settings,
                                       std::uint64_t seed) {
        std::shared_ptr<Round> round(new Round(folder, settings, seed));
        round->setUp();
        return round;
    }

    // Runs the workers, waits until nothing more happens, and checks the files.
    // Empty when every promise held, else what was broken.
    std::string run(std::uint64_t round) {
        Watchdog watchdog(round, seed_, [this] { return status(); });
        std::thread releaser([this] { holds_.letGoInTime(); });
        std::vector<std::thread> workers;
        for (int t = 0; t < settings_.threads; ++t) holds_.workerStarts();
        for (int t = 0; t < settings_.threads; ++t) workers.emplace_back([this, t] { work(t); });
        for (auto& worker : workers) worker.join();
        stage_ = "settling";
        threadRole = "the test's thread";
        if (settle()) {
            stage_ = "checking";
            checkFiles();
        }
        holds_.finish();
        releaser.join();
        return problems_->report();
    }

    // Lets go of the destinations, whose completions hold the round only weakly.
    void tearDown() {
        logger_.reset();
        a_.reset();
        b_.reset();
        c_.reset();
        destinations_.clear();
    }

    // A filter's or formatter's work on its own destination `own` (see `FileWork`), for a
    // worker's line: now and then it flushes it (the completion must find the thread's lines
    // before this one), closes and reopens it while holding its writing (so no other line meets
    // it closed), rotates it, or asks the other destination's `isOpen` outside its own writing.
    void fileWork(std::size_t own, const std::string& message) {
        const auto mark = markOf(message);
        if (!mark || mark->kind != Kind::caller) return;
        auto& destination = *destinations_[own];
        auto& watched = filesOf(destination);
        const bool writingHere = own == 0 ? a_->writingHere() : b_->writingHere();
        const bool inBatch = own == 0 ? a_->writingBatchHere() : b_->writingBatchHere();
        if (writingHere && !inBatch && queuedThroughCall && inCompletion == 0) {
            // A worker's line written on its own, the destination without a queue since the call began.
            const auto setAtStart = std::find_if(queuedThroughCall->begin(), queuedThroughCall->end(),
                                                 [&](const auto& seen) { return seen.first == watched.serial(); });
            if (setAtStart == queuedThroughCall->end() && !destination.logQueue.isSet()) {
                problems_->add(Check::filtersOutsideTheWriting,
                               destination.identifier() + ": the filter or formatter of \"" +
                                   callerText(mark->thread, mark->number) +
                                   "\", logged without a queue, ran holding the destination's writing");
            }
        }
        std::mt19937_64 random(seed_ ^ (static_cast<std::uint64_t>(mark->thread) << 40) ^
                               (static_cast<std::uint64_t>(mark->number) << 8) ^ own);
        switch (random() % 64) {
            case 0:
                flushAndCheck(destination, mark->thread, mark->number - 1, "a flush from a filter or formatter");
                break;
            case 1:
                if (writingHere) {
                    destination.closeLogFile();
                    destination.openLogFile();
                }
                break;
            case 2: (own == 0 ? *a_ : *b_).rotate(); break;
            case 3:
                if (!writingHere) destinations_[1 - own]->isOpen();
                break;
            default: break;
        }
    }

private:
    Round(const std::filesystem::path& folder, const Settings& settings, std::uint64_t seed)
        : folder_(folder), settings_(settings), seed_(seed), problems_(std::make_shared<Problems>()),
          expected_(problems_) {}

    void setUp() {
        std::filesystem::create_directories(folder_ / "manual");
        std::mt19937_64 random(seed_);
        logger_ = Logger::create("random", false);
        a_ = Rotating::make(folder_ / "a.log", "a", problems_, 1000 + random() % 2000, folder_ / "archives-a");
        b_ = Rotating::make(folder_ / "b.log", "b", problems_, 2000 + random() % 4000, folder_ / "archives-b");
        c_ = Plain::make(folder_ / "c.log", "c", problems_);
        std::weak_ptr<Round> weak = weak_from_this();
        a_->setFormatters(std::vector<LogFormatterPtr>{std::make_shared<EchoingFormatter>(logger_),
                                                       std::make_shared<FileWork>(weak, 0)});
        const auto keepsStreamOut = std::make_shared<KeepsThreadOut>(settings_.threads);
        a_->setFilters(std::vector<FilterPtr>{keepsStreamOut});
        b_->setFilters(std::vector<FilterPtr>{keepsStreamOut, std::make_shared<FileWork>(weak, 1)});
        a_->autoRotationCompletion = [weak](bool) {
            if (auto round = weak.lock()) round->rotationCompleted(*round->a_, *round->b_, true);
        };
        b_->autoRotationCompletion = [weak](bool) {
            if (auto round = weak.lock()) round->rotationCompleted(*round->b_, *round->a_, false);
        };
        c_->afterWrite = [weak](const std::string& message) {
            if (auto round = weak.lock()) round->streamGoesOn(message);
        };
        destinations_ = {a_, b_, c_};
        const auto serial = [](const char* label) {
            return platform::DispatchQueue::create(label, platform::DispatchQoS::utility);
        };
        const auto concurrent = platform::DispatchQueue::create(
            "random-test.concurrent", platform::DispatchQoS::utility, platform::DispatchQueue::Attributes::concurrent);
        const std::vector<std::shared_ptr<platform::DispatchQueue>> shared{nullptr, serial("random-test.one"),
                                                                           serial("random-test.two"), concurrent};
        queueChoices_ = {shared, shared, {nullptr, serial("random-test.three")}};
        for (std::size_t d = 0; d < destinations_.size(); ++d) {
            filesOf(*destinations_[d]).giveQueue(queueChoices_[d][random() % queueChoices_[d].size()]);
            logger_->add(destinations_[d]);
        }
        // The stream's lines (level debug) reach only C, so they cost the stream no more than one
        // hand-over: the rotating destinations take only info and above, but for the burst one.
        a_->setOutputLevel(Level::info);
        b_->setOutputLevel(Level::info);
        burstTarget_ = random() % destinations_.size();
        destinations_[burstTarget_]->setOutputLevel(Level::verbose);
        // The workers' lines, and those of the stream (see `isOpenUnderAStream`).
        linesLogged_.assign(static_cast<std::size_t>(settings_.threads) + 1, 0);
        bursts_ = std::make_unique<Burst[]>(static_cast<std::size_t>(settings_.threads) + 1);
        doing_ = std::make_unique<std::atomic<const char*>[]>(static_cast<std::size_t>(settings_.threads));
        for (int t = 0; t < settings_.threads; ++t) doing_[static_cast<std::size_t>(t)] = "starting";
    }

    // ---- The workers ----
    void work(int thread) {
        std::mt19937_64 random(seed_ * 1000003 + static_cast<std::uint64_t>(thread));
        auto& doing = doing_[static_cast<std::size_t>(thread)];
        threadRole = "worker " + std::to_string(thread);
        int sequence = 0;
        const int burstAt = random() % 2 ? static_cast<int>(random() % settings_.operationsPerThread) : -1;
        const int streamAt = thread == 0 ? static_cast<int>(random() % settings_.operationsPerThread) : -1;
        for (int step = 0; step < settings_.operationsPerThread; ++step) {
            const auto roll = random() % 100;
            auto& destination = *destinations_[random() % destinations_.size()];
            if (step == burstAt) {
                doing = "a burst of long lines";
                burst(thread, sequence, random);
            } else if (step == streamAt) {
                doing = "asking isOpen under a steady stream of lines";
                isOpenUnderAStream();
            } else if (roll < 62) {
                doing = "logging";
                logLine(thread, sequence++, random() % 60, Level::info);
            } else if (roll < 72) {
                doing = "logging and queueing a block after the line";
                logAndLookAfterIt(thread, sequence++, random() % 60, Level::info, destination);
            } else if (roll < 79) {
                doing = "flushing";
                Call call(holds_);
                flushAndCheck(destination, thread, sequence - 1, "a worker's flush");
            } else if (roll < 82) {
                doing = "rotating c";
                Call call(holds_);
                c_->rotateFile(freshArchive(), [self = shared_from_this()](bool) {
                    CompletionScope scope;
                    self->logCompletion();
                });
            } else if (roll < 85) {
                doing = "rotating a or b";
                Call call(holds_);
                (random() % 2 ? *a_ : *b_).rotate();
            } else if (roll < 95) {
                doing = "changing a queue";
                Call call(holds_);
                const auto d = random() % destinations_.size();
                setQueue(d, queueChoices_[d][random() % queueChoices_[d].size()]);
            } else {
                doing = "asking isOpen";
                Call call(holds_);
                if (!destination.isOpen()) {
                    problems_->add(Check::run, destination.identifier() + ": isOpen answered false");
                }
            }
        }
        doing = "done";
        linesLogged_[static_cast<std::size_t>(thread)] = sequence;
        holds_.workerEnds();
    }

    // A worker's call into the logger, for the holds (see `Holds`).
    struct Call {
        explicit Call(Holds& holds, std::size_t bytes = 0) : holds_(holds) { holds_.callBegins(bytes); }
        ~Call() { holds_.callEnds(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        Holds& holds_;
    };

    void logLine(int thread, int sequence, std::size_t padding, Level level) {
        const auto text = callerText(thread, sequence) + std::string(padding, 'x');
        Call call(holds_, text.size());
        queuedThroughCall.emplace();
        for (const auto& destination : destinations_) {
            const auto& watched = filesOf(*destination);
            const auto seen = watched.seen();
            if (seen.queued && seen.changes % 2 == 0) queuedThroughCall->emplace_back(watched.serial(), seen.changes);
        }
        if (level == Level::verbose) logger_->verbose(text);
        else logger_->info(text);
        queuedThroughCall.reset();
    }

    // Logs a line, then, when the destination had the same serial queue throughout the call,
    // queues a block there that looks for the line (and the thread's earlier ones) in its files.
    void logAndLookAfterIt(int thread, int sequence, std::size_t padding, Level level, FileDestination& destination,
                           bool mayWait = true) {
        const auto& watched = filesOf(destination);
        const auto before = watched.seen(true);
        logLine(thread, sequence, padding, level);
        if (!before.queue || before.queue->isConcurrent() || !watched.unchangedSince(before)) return;
        const auto id =
            expected_.expect(Check::blockFindsEarlierLines,
                             destination.identifier() + ": the block queued after " + callerText(thread, sequence));
        const bool slow = mayWait && std::mt19937_64(seed_ + static_cast<std::uint64_t>(sequence))() % 8 == 0;
        before.queue->async([self = shared_from_this(), &destination, thread, sequence, id, slow] {
            if (!self->expected_.ran(id)) return;
            self->checkFound(Check::blockFindsEarlierLines, destination, thread, sequence,
                             "a block queued on its log queue after the line");
            if (slow) self->holds_.wait(3);
        });
    }

    // Holds the burst destination's queue (suspended, or busy with a block that waits) while
    // this thread logs long lines past the bound on waiting lines, queueing blocks after some
    // of them; the hold ends once the last line has begun, or when every worker is in a call.
    void burst(int thread, int& sequence, std::mt19937_64& random) {
        auto& destination = *destinations_[burstTarget_];
        auto& watched = filesOf(destination);
        std::shared_ptr<platform::DispatchQueue> queue;
        {
            Call call(holds_);
            std::lock_guard lock(queueMutexes_[burstTarget_]);
            queue = destination.logQueue.get();
            if (!queue || queue->isConcurrent()) {
                const auto& choices = queueChoices_[burstTarget_];
                queue = choices[burstTarget_ == 2 ? 1 : 1 + random() % 2];
                watched.giveQueue(queue);
            }
            if (random() % 2) {
                queue->suspend();
                holds_.add(SIZE_MAX, kBurstBytes - kBurstLine + 1, [queue] { queue->resume(); });
            } else {
                auto release = std::make_shared<std::promise<void>>();
                queue->async([held = release->get_future().share()] { held.wait(); });
                holds_.add(SIZE_MAX, kBurstBytes - kBurstLine + 1, [release] { release->set_value(); });
            }
        }
        auto& range = bursts_[static_cast<std::size_t>(thread)];
        range.from.store(sequence, std::memory_order_release);
        const int lines = static_cast<int>(kBurstBytes / kBurstLine);
        for (int line = 0; line < lines; ++line) {
            const std::size_t padding = kBurstLine - callerText(thread, sequence).size();
            if (line % 2 == 0 || line + 1 == lines) {
                logAndLookAfterIt(thread, sequence++, padding, Level::verbose, destination, false);
            } else {
                logLine(thread, sequence++, padding, Level::verbose);
            }
        }
        range.to.store(sequence, std::memory_order_release);
    }

    // Asks C's `isOpen`, C keeping its queue meanwhile, under a steady stream of lines that keeps
    // pace with C's writer however fast it goes: each stream line C writes logs the next one, until
    // `isOpen` has its answer. File work gets its turn between two batches (else the round hangs,
    // and the watchdog names its seed).
    void isOpenUnderAStream() {
        auto& destination = *c_;
        Call call(holds_);
        std::lock_guard keepsItsQueue(queueMutexes_[2]);
        filesOf(destination).giveQueue(queueChoices_[2][1]);
        streaming_ = true;
        logStreamLine();
        if (!destination.isOpen()) problems_->add(Check::run, destination.identifier() + ": isOpen answered false");
        streaming_ = false;
    }

    // The stream's lines (level debug, see `setUp`) reach only C.
    void logStreamLine() { logger_->debug(callerText(settings_.threads, streamed_++)); }

    // Called as C writes a line: a stream line logs the next while the stream goes on.
    void streamGoesOn(const std::string& message) {
        if (!streaming_) return;
        const auto mark = markOf(message);
        if (mark && mark->kind == Kind::caller && mark->thread == settings_.threads) logStreamLine();
    }

    void setQueue(std::size_t d, std::shared_ptr<platform::DispatchQueue> queue) {
        // One caller at a time gives a destination its queue; the logger's own threads read it.
        std::lock_guard lock(queueMutexes_[d]);
        filesOf(*destinations_[d]).giveQueue(std::move(queue));
    }

    // Flushes, and checks that the completion runs once and finds every line `thread` logged up
    // to `last`; without a queue (the same before and after), that it ran before `flush` returned.
    void flushAndCheck(FileDestination& destination, int thread, int last, const std::string& who) {
        const auto& watched = filesOf(destination);
        const auto before = watched.seen();
        const auto id =
            expected_.expect(Check::flushCompletesOnceAfterItsLines, destination.identifier() + ": " + who + " after " +
                                                                         callerText(thread, last) + "'s completion");
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const bool slow = std::mt19937_64(seed_ ^ id)() % 6 == 0;
        destination.flush([self = shared_from_this(), &destination, thread, last, id, ran, slow, who] {
            CompletionScope scope;
            if (!self->expected_.ran(id)) return;
            ran->store(true);
            self->checkFound(Check::flushCompletesOnceAfterItsLines, destination, thread, last, who + "'s completion");
            if (slow) self->holds_.wait(3);
        });
        if (!before.queued && watched.unchangedSince(before) && !ran->load() && !writingAnything()) {
            problems_->add(Check::flushCompletesOnceAfterItsLines,
                           destination.identifier() + ": " + who +
                               " without a queue returned before its completion ran");
        }
    }

    // True when the calling thread holds the writing of one of the destinations.
    bool writingAnything() const { return a_->writingHere() || b_->writingHere() || c_->writingHere(); }

    // The burst lines of a thread reach only the burst destination; the stream's only C.
    bool reaches(std::size_t destinationIndex, int thread, int sequence) const {
        if (thread == settings_.threads) return destinationIndex == 2;
        if (destinationIndex == burstTarget_) return true;
        const auto& range = bursts_[static_cast<std::size_t>(thread)];
        return !(range.from.load(std::memory_order_acquire) <= sequence &&
                 sequence < range.to.load(std::memory_order_acquire));
    }
    std::size_t indexOf(const FileDestination& destination) const {
        return static_cast<std::size_t>(std::find_if(destinations_.begin(), destinations_.end(),
                                                     [&](const auto& d) { return d.get() == &destination; }) -
                                        destinations_.begin());
    }

    // Every line `thread` logged up to `last` that reaches `destination` is in its files.
    void checkFound(Check check, const FileDestination& destination, int thread, int last, const std::string& who) {
        if (last < 0) return;
        const auto index = indexOf(destination);
        std::vector<bool> present(static_cast<std::size_t>(last + 1), false);
        for (int s = 0; s <= last; ++s) present[static_cast<std::size_t>(s)] = !reaches(index, thread, s);
        for (const auto& file : filesOf(destination).files()) {
            for (const auto& mark : file->marks) {
                if (mark.kind == Kind::caller && mark.thread == thread && mark.number <= last) {
                    present[static_cast<std::size_t>(mark.number)] = true;
                }
            }
        }
        const auto missing = std::find(present.begin(), present.end(), false);
        if (missing == present.end()) return;
        problems_->add(check, destination.identifier() + ": " + who + " ran before " +
                                  callerText(thread, static_cast<int>(missing - present.begin())) +
                                  " (logged before it, " +
                                  std::to_string(std::count(present.begin(), present.end(), false)) +
                                  " such lines missing) was in the files");
    }

    std::string freshArchive() {
        return (folder_ / "manual" / ("archive-" + std::to_string(archivesAsked_++) + ".log")).string();
    }

    // ---- Completions ----
    // A's and B's rotation completions: log, log and flush another destination (which must then
    // hold that line), (A's) rotate C, or wait until the workers have moved on. Each checks that
    // no other completion of the destination runs meanwhile while it has a queue.
    void rotationCompleted(Rotating& rotated, Rotating& other, bool mayRotateC) {
        CompletionScope scope;
        // Completions of rotations made in batches written on the queue run one at a time.
        const bool queued = rotated.completionRuns();
        const auto runner = describeThread();
        if (queued) {
            if (const auto other = rotated.queuedCompletionBegins(runner)) {
                problems_->add(Check::oneWriterAtATime,
                               rotated.identifier() +
                                   ": two rotation completions ran at once while it had a queue, on " + runner +
                                   " and on " + *other);
            }
        }
        const auto number = completionsRun_++;
        std::mt19937_64 random(seed_ ^ (static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ull));
        switch (random() % 5) {
            case 0: logCompletion(); break;
            case 1: logAndFlush(other); break;
            case 2: logAndFlush(*c_); break;
            case 3:
                if (mayRotateC)
                    c_->rotateFile(freshArchive(), [self = shared_from_this()](bool) {
                        CompletionScope scope;
                        self->logCompletion();
                    });
                break;
            default: holds_.wait(3);
        }
        if (queued) rotated.queuedCompletionEnds(runner);
        rotated.completionEnds(queued);
    }

    int logCompletion() {
        const int number = completionLines_++;
        logger_->info(completionText(number));
        return number;
    }

    // Logs a completion line, then flushes `destination`: the flush's completion runs once and
    // finds the line.
    void logAndFlush(FileDestination& destination) {
        const int number = logCompletion();
        const auto id = expected_.expect(Check::flushCompletesOnceAfterItsLines,
                                         destination.identifier() + ": the flush after " + completionText(number));
        destination.flush([self = shared_from_this(), &destination, number, id] {
            CompletionScope scope;
            if (!self->expected_.ran(id)) return;
            for (const auto& file : self->filesOf(destination).files()) {
                for (const auto& mark : file->marks) {
                    if (mark.kind == Kind::completion && mark.number == number) return;
                }
            }
            self->problems_->add(Check::flushCompletesOnceAfterItsLines,
                                 destination.identifier() +
                                     ": the completion of a flush asked by a completion ran before " +
                                     completionText(number) + " (logged before the flush) was in the files");
        });
    }

    // ---- Settling and the final check ----
    // Flushes every destination until a pass changes nothing and no flush or block is still on
    // its way. False (and a problem) when one never completes.
    bool settle() {
        for (int pass = 0; pass < 1000; ++pass) {
            const auto before = fingerprint();
            for (auto& destination : destinations_) {
                const auto id = expected_.expect(Check::run, destination->identifier() + ": a settling flush");
                destination->flush([self = shared_from_this(), id] { self->expected_.ran(id); });
            }
            if (auto never = expected_.waitForAll()) {
                problems_->add(Check::run, "flushes or blocks " + *never);
                return false;
            }
            if (fingerprint() == before) return true;
        }
        problems_->add(Check::run, "the files never stopped changing");
        return false;
    }

    std::vector<std::size_t> fingerprint() const {
        std::vector<std::size_t> sizes{static_cast<std::size_t>(completionsRun_),
                                       static_cast<std::size_t>(completionLines_)};
        for (const auto& destination : destinations_) {
            const auto files = filesOf(*destination).files();
            sizes.push_back(files.size());
            for (const auto& file : files) sizes.push_back(file->bytes);
        }
        return sizes;
    }

    void checkFiles() {
        linesLogged_[static_cast<std::size_t>(settings_.threads)] = streamed_;
        for (std::size_t d = 0; d < destinations_.size(); ++d) checkFilesOf(d);
        for (const auto& rotating : {a_, b_}) {
            if (rotating->completionsMissing() != 0) {
                problems_->add(Check::completionBeforeNextLine,
                               rotating->identifier() + ": " + std::to_string(rotating->completionsMissing()) +
                                   " automatic rotations' completions never ran on the thread that rotated");
            }
        }
    }

    // Check 1 for one destination: its callers' lines in order, and each echo and completion
    // line exactly once.
    void checkFilesOf(std::size_t d) {
        const auto& destination = *destinations_[d];
        const auto& identifier = destination.identifier();
        const auto& files = filesOf(destination);
        std::vector<std::vector<int>> sequences(linesLogged_.size());
        std::map<std::pair<int, int>, int> echoes;
        std::map<int, int> completions;
        for (const auto& file : files.files()) {
            for (const auto& mark : file->marks) {
                if (mark.thread >= static_cast<int>(linesLogged_.size())) continue;
                if (mark.kind == Kind::caller) sequences[static_cast<std::size_t>(mark.thread)].push_back(mark.number);
                if (mark.kind == Kind::echo) ++echoes[{mark.thread, mark.number}];
                if (mark.kind == Kind::completion) ++completions[mark.number];
            }
        }
        for (std::size_t t = 0; t < sequences.size(); ++t) checkSequence(d, static_cast<int>(t), sequences[t]);
        checkEchoes(identifier, echoes);
        checkCompletionLines(identifier, completions);
        if (files.archives().size() >= 255) {
            problems_->add(Check::run, identifier + ": too many archives for this test; some may be trimmed");
        }
    }

    // One echo of every worker line that reached A, as the formatter of A saw each once.
    void checkEchoes(const std::string& identifier, const std::map<std::pair<int, int>, int>& echoes) {
        std::size_t wrong = 0, expected = 0;
        for (std::size_t t = 0; t < linesLogged_.size(); ++t) {
            for (int s = 0; s < linesLogged_[t]; ++s) {
                if (!reaches(0, static_cast<int>(t), s)) continue;
                ++expected;
                const auto found = echoes.find({static_cast<int>(t), s});
                wrong += found == echoes.end() || found->second != 1;
            }
        }
        if (wrong == 0 && echoes.size() == expected) return;
        problems_->add(Check::everyLineOnceInOrder, identifier + ": " + std::to_string(wrong) + " of " +
                                                        std::to_string(expected) +
                                                        " formatter lines missing or repeated");
    }

    void checkCompletionLines(const std::string& identifier, const std::map<int, int>& completions) {
        const int logged = completionLines_;
        std::size_t wrong = 0;
        for (int n = 0; n < logged; ++n) {
            const auto found = completions.find(n);
            wrong += found == completions.end() || found->second != 1;
        }
        if (wrong == 0 && completions.size() == static_cast<std::size_t>(logged)) return;
        problems_->add(Check::everyLineOnceInOrder, identifier + ": " + std::to_string(wrong) + " of " +
                                                        std::to_string(logged) +
                                                        " completion lines missing or repeated");
    }

    void checkSequence(std::size_t d, int thread, const std::vector<int>& found) {
        const auto& identifier = destinations_[d]->identifier();
        const int logged = linesLogged_[static_cast<std::size_t>(thread)];
        std::vector<int> expected;
        for (int s = 0; s < logged; ++s) {
            if (reaches(d, thread, s)) expected.push_back(s);
        }
        if (found == expected) return;
        std::vector<int> sorted = found;
        std::sort(sorted.begin(), sorted.end());
        const auto distinct = static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
        const auto wrong = std::mismatch(found.begin(), found.end(), expected.begin(), expected.end());
        std::string where = wrong.first == found.end() ? "the end" : "\"" + callerText(thread, *wrong.first) + "\"";
        problems_->add(Check::everyLineOnceInOrder,
                       identifier + ": thread " + std::to_string(thread) + " logged " +
                           std::to_string(expected.size()) + " lines here; the files hold " +
                           std::to_string(found.size()) + " (" +
                           std::to_string(static_cast<int>(expected.size()) - distinct) + " missing, " +
                           std::to_string(static_cast<int>(found.size()) - distinct) +
                           " repeated), first out of place at " + where + " in place of \"" +
                           (wrong.second == expected.end() ? "nothing" : callerText(thread, *wrong.second)) + "\"");
    }

    // The calling thread as the problems name it: its role in the round, or the queue it runs on.
    std::string describeThread() const {
        std::string text = threadRole;
        if (text.empty()) {
            for (const auto& choices : queueChoices_) {
                for (const auto& queue : choices) {
                    if (queue && platform::DispatchQueue::isCurrent(queue)) text = "queue " + queue->label();
                }
            }
        }
        if (text.empty()) text = "a thread of the logger";
        if (inCompletion > 1) text += " (inside another completion)";
        return text + " (" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000) + ")";
    }

    std::string status() const {
        std::string text = std::string("the round is ") + stage_.load();
        for (int t = 0; t < settings_.threads; ++t) {
            text += "; worker " + std::to_string(t) + " " + doing_[static_cast<std::size_t>(t)].load();
        }
        return text + "; broken so far:" + problems_->report();
    }

    static WatchedFiles& filesOf(const FileDestination& destination) {
        return dynamic_cast<WatchedFiles&>(const_cast<FileDestination&>(destination));
    }

    // The sequence numbers of a thread's burst: [from, to), `to` open while it runs.
    struct Burst {
        std::atomic<int> from{std::numeric_limits<int>::max()};
        std::atomic<int> to{std::numeric_limits<int>::max()};
    };

    const std::filesystem::path folder_;
    const Settings settings_;
    const std::uint64_t seed_;
    const std::shared_ptr<Problems> problems_;
    Expected expected_;
    Holds holds_;
    ScribePtr logger_;
    std::shared_ptr<Rotating> a_, b_;
    std::shared_ptr<Plain> c_;
    std::vector<std::shared_ptr<FileDestination>> destinations_;
    std::vector<std::vector<std::shared_ptr<platform::DispatchQueue>>> queueChoices_;
    std::mutex queueMutexes_[3];
    std::size_t burstTarget_ = 0;
    std::unique_ptr<Burst[]> bursts_;
    std::vector<int> linesLogged_;
    std::atomic<int> archivesAsked_{0};
    std::atomic<int> completionsRun_{0};
    std::atomic<int> completionLines_{0};
    std::atomic<const char*> stage_{"running the workers"};
    // The stream of lines into C (see `isOpenUnderAStream`), numbered as the lines of a thread.
    std::atomic<bool> streaming_{false};
    std::atomic<int> streamed_{0};
    std::unique_ptr<std::atomic<const char*>[]> doing_;
};

void FileWork::act(const std::string& message) {
    if (auto round = round_.lock()) round->fileWork(own_, message);
}

}  // namespace

TEST(LoggerRandom, LinesFlushesAndRotationsKeepTheirPromisesWhileQueuesChange) {
    const auto settings = Settings::fromEnvironment();
    const auto start = Clock::now();
    for (std::uint64_t round = 0;; ++round) {
        const std::uint64_t seed = settings.seed + round;
        // Said before the round runs, so that a crash too names its seed.
        std::printf("round %llu: SKYREACH_RANDOM_SEED=%llu\n", static_cast<unsigned long long>(round),
                    static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        TempDir folder;
        auto run = Round::make(folder.path(), settings, seed);
        const auto problems = run->run(round);
        run->tearDown();
        if (!problems.empty()) {
            ADD_FAILURE() << "round " << round << " with SKYREACH_RANDOM_SEED=" << seed << ":" << problems;
            return;
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() >= settings.seconds) break;
    }
}
