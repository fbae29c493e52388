// The user code of the logging child's cases that end the process on a fatal error: filters,
// formatters and destinations that end it, or that run while the last words are said.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/FilterProtocol.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/base/Fatal.h"
#include "platform/base/LastWords.h"
#include "platform/dispatch/DispatchQueue.h"

namespace last_words_child {

using namespace ::Scribe;

// Ends the process when it meets the line "boom".
class FatalFilter : public FilterProtocol {
public:
    bool shouldExclude(LogDetails& details, std::string&) override {
        if (details.message == "boom") platform::fatal("a filter met the line that ends it all");
        return false;
    }
    std::string debugDescription() const override { return "FatalFilter"; }
};

// Once the process is ending, the first line it formats resumes the queue and waits for a
// block queued behind the drain's turn that was waiting there.
class ResumingFormatter : public LogFormatterProtocol {
public:
    explicit ResumingFormatter(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    std::atomic<bool> ending = false;
    std::string format(LogDetails&, std::string& message) override {
        if (ending && !resumed_.exchange(true)) {
            auto behindTheTurn = std::make_shared<std::binary_semaphore>(0);
            queue_->async([behindTheTurn] { behindTheTurn->release(); });
            queue_->resume();
            behindTheTurn->try_acquire_for(std::chrono::milliseconds(50));
        }
        return message;
    }
    std::string debugDescription() const override { return "ResumingFormatter"; }

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::atomic<bool> resumed_ = false;
};

// Once the process is ending, every line it formats has the streaming thread log one more
// line, and waits for that call to return: at most 5 ms a line, so that a starved streaming
// thread cannot hold the fatal message past the 200 ms the last words have.
class HandingOverFormatter : public LogFormatterProtocol {
public:
    std::atomic<bool> ending = false;
    std::counting_semaphore<> ask{0}, handedOver{0};
    std::string format(LogDetails&, std::string& message) override {
        if (ending) {
            ask.release();
            handedOver.try_acquire_for(std::chrono::milliseconds(5));
        }
        return message;
    }
    std::string debugDescription() const override { return "HandingOverFormatter"; }
};

// Once the process is ending, takes `lock` for every line it formats; the first such line
// first asks the thread that holds the lock to log.
class LockingFormatter : public LogFormatterProtocol {
public:
    std::atomic<bool> ending = false;
    std::mutex lock;
    std::binary_semaphore holding{0}, ask{0};
    std::string format(LogDetails&, std::string& message) override {
        if (ending) {
            if (!asked_.exchange(true)) ask.release();
            std::lock_guard held(lock);
        }
        return message;
    }
    std::string debugDescription() const override { return "LockingFormatter"; }

private:
    std::atomic<bool> asked_ = false;
};

// Formatting "line 0", asks its destination for a flush, says so (`holding`), and holds the
// line until the last words have begun (`lastWordsBegun`, then 5 ms). The flush's completion
// writes `early` unless the line `lastLine` was formatted by then.
class FlushingFormatter : public LogFormatterProtocol {
public:
    FlushingFormatter(std::string lastLine, std::filesystem::path early)
        : lastLine_(std::move(lastLine)), early_(std::move(early)) {}
    FileDestination* file = nullptr;
    std::binary_semaphore holding{0}, lastWordsBegun{0};
    std::string format(LogDetails& details, std::string& message) override {
        if (details.message == "line 0" && !flushed_.exchange(true)) {
            file->flush([this] {
                if (!lastFormatted_) std::ofstream(early_) << "the flush completed before its lines were written\n";
            });
            holding.release();
            lastWordsBegun.try_acquire_for(std::chrono::seconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (details.message == lastLine_) lastFormatted_ = true;
        return message;
    }
    std::string debugDescription() const override { return "FlushingFormatter"; }

private:
    const std::string lastLine_;
    const std::filesystem::path early_;
    std::atomic<bool> flushed_ = false, lastFormatted_ = false;
};

// Each line takes `cost`, on every thread or (`onlyTheFirst`) only on the thread that
// formats the first line, which says so to the thread that ends the process (`formatting`).
// Every line gets a prefix.
class SlowFormatter : public LogFormatterProtocol {
public:
    SlowFormatter(std::chrono::microseconds cost, bool onlyTheFirst) : cost_(cost), onlyTheFirst_(onlyTheFirst) {}
    std::binary_semaphore formatting{0};
    std::string format(LogDetails&, std::string& message) override {
        if (!started_.exchange(true)) {
            first_ = std::this_thread::get_id();
            formatting.release();
        }
        if (!onlyTheFirst_ || first_.load() == std::this_thread::get_id()) {
            // Busy rather than asleep: a line's cost is the same on a loaded machine.
            const auto until = std::chrono::steady_clock::now() + cost_;
            while (std::chrono::steady_clock::now() < until) {}
        }
        message.insert(0, "[formatted] ");
        return message;
    }
    std::string debugDescription() const override { return "SlowFormatter"; }

private:
    const std::chrono::microseconds cost_;
    const bool onlyTheFirst_;
    std::atomic<bool> started_ = false;
    std::atomic<std::thread::id> first_;
};

// For every line the destination formats once the process is ending (`handingOver.ask`),
// logs a line "stream <n>" into `logger` and says its call returned.
[[noreturn]] inline void stream(const ScribePtr& logger, HandingOverFormatter& handingOver) {
    for (int n = 0;; ++n) {
        handingOver.ask.acquire();
        logger->info("stream " + std::to_string(n));
        handingOver.handedOver.release();
    }
}

// Streams from the first line it formats, holding its destination's writing.
class StreamingFormatter : public LogFormatterProtocol {
public:
    StreamingFormatter(ScribePtr logger, std::shared_ptr<HandingOverFormatter> handingOver)
        : logger_(std::move(logger)), handingOver_(std::move(handingOver)) {}
    std::string format(LogDetails&, std::string&) override { stream(logger_, *handingOver_); }
    std::string debugDescription() const override { return "StreamingFormatter"; }

private:
    ScribePtr logger_;
    std::shared_ptr<HandingOverFormatter> handingOver_;
};

// A rotating destination whose clock moves a second at every reading, so that every
// rotation gets an archive name of its own.
class SteppingClockRotation : public AutoRotatingFileDestination {
protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;
    platform::Date currentDate() const override {
        return platform::Date::fromTimeIntervalSince1970(1714558830.0 + static_cast<double>(ticks++));
    }

private:
    static inline std::atomic<long> ticks{0};
};

// Ends the process while it rotates, once armed: the file is moved, the new one not yet
// open. A rotation before (its opening lines, which carry the log path, may pass the size)
// goes on as any, and the next one still finds its archive name free.
class FatalRotation : public SteppingClockRotation {
public:
    static std::shared_ptr<FatalRotation> create(const ScribePtr& owner, const std::string& path) {
        return createAs<FatalRotation>(owner, path, "file", true, std::nullopt, std::nullopt, 256, 0, nullptr, 255);
    }
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        if (armed) platform::fatal("the rotation ends it all");
        AutoRotatingFileDestination::writeExtendedAttribute(url, value, name);
    }
    std::atomic<bool> armed = false;

protected:
    using SteppingClockRotation::SteppingClockRotation;
};
// Fails in one step of the last words, which go on without it: as they begin
// (`failsInPreparation`), or after putting each batch's lines out once `ending` is set.
class FailingInLastWords : public FileDestination {
public:
    static std::shared_ptr<FailingInLastWords> create(const std::string& path, bool failsInPreparation) {
        std::shared_ptr<FailingInLastWords> destination(new FailingInLastWords(path, failsInPreparation));
        destination->finishCreation();
        return destination;
    }
    std::atomic<bool> ending = false;

protected:
    FailingInLastWords(const std::string& path, bool failsInPreparation)
        : FileDestination(nullptr, path, "file", false, std::nullopt, std::nullopt),
          failsInPreparation_(failsInPreparation) {}
    void prepareForLastWords() override {
        if (failsInPreparation_) throw std::runtime_error("no preparing");
        FileDestination::prepareForLastWords();
    }
    void didWriteLines() override {
        FileDestination::didWriteLines();
        if (ending) throw std::runtime_error("no putting out");
    }

private:
    const bool failsInPreparation_;
};

// The descriptor through which the test, when it opens one there, learns how much of the
// last words' time the machine gave this process.
constexpr int kMachineTimeDescriptor = 3;

// How long threads of this process have waited, runnable, for a processor (microseconds),
// as the kernel counts it: up to 256 threads, without allocating.
struct WaitsForAProcessor {
    struct Thread {
        long id = 0;
        long waited = 0;
    };
    static constexpr int kMostThreads = 256;
    Thread threads[kMostThreads];
    int count = 0;

    long of(long id) const {
        for (int i = 0; i < count; ++i) {
            if (threads[i].id == id) return threads[i].waited;
        }
        return 0;
    }
    void set(long id, long waited) {
        for (int i = 0; i < count; ++i) {
            if (threads[i].id == id) {
                threads[i].waited = waited;
                return;
            }
        }
        append(id, waited);
    }
    // A thread not listed yet; past the most threads it keeps, none.
    void append(long id, long waited) {
        if (count < kMostThreads) threads[count++] = {id, waited};
    }
    long total() const {
        long sum = 0;
        for (int i = 0; i < count; ++i) sum += threads[i].waited;
        return sum;
    }

    // Every thread's wait since it began.
    static WaitsForAProcessor now() {
        WaitsForAProcessor waits;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return waits;
        while (const dirent* task = ::readdir(tasks)) {
            const long thread = std::atol(task->d_name);
            if (thread <= 0) continue;
            char path[64], text[96] = {};
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", thread);
            const int file = ::open(path, O_RDONLY | O_CLOEXEC);
            if (file < 0) continue;
            const auto read = ::read(file, text, sizeof text - 1);
            ::close(file);
            unsigned long long running = 0, waiting = 0;
            if (read > 0 && std::sscanf(text, "%llu %llu", &running, &waiting) == 2) {
                waits.append(thread, static_cast<long>(waiting / 1000));  // each thread is listed once
            }
        }
        ::closedir(tasks);
        return waits;
    }
};

// A last-words handler that, every 5 ms until the process ends, writes a line "<µs since the
// last words began> <µs this process's threads waited for a processor since>" to the test's
// descriptor: a record that outlives the abort, from which the test tells a run whose last
// words the machine gave too little time from one that had it and still lost a line. The
// handler's own thread, started as they began, counts all its wait, so a start the machine
// kept waiting counts too; a thread that has ended keeps the wait last seen of it. It only
// sleeps and reads the kernel's counts, so it takes next to nothing from the last words.
inline void recordTheMachinesTimeForTheLastWords() {
    if (::fcntl(kMachineTimeDescriptor, F_GETFD) < 0) return;
    platform::addLastWordsHandler([](const platform::LastWords& words) {
        const auto began = words.until - platform::kLastWordsTime;
        auto before = WaitsForAProcessor::now();
        before.set(::gettid(), 0);
        WaitsForAProcessor since;  // a thread started since counts all its wait
        auto next = std::chrono::steady_clock::now();
        while (next < words.until) {
            std::this_thread::sleep_until(next);
            const auto waits = WaitsForAProcessor::now();
            for (int i = 0; i < waits.count; ++i) {
                since.set(waits.threads[i].id, waits.threads[i].waited - before.of(waits.threads[i].id));
            }
            const auto elapsed = std::chrono::steady_clock::now() - began;
            char line[64];
            const int length =
                std::snprintf(line, sizeof line, "%ld %ld\n",
                              static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                              since.total());
            if (::write(kMachineTimeDescriptor, line, length) != length) return;
            next = std::max(next + std::chrono::milliseconds(5), std::chrono::steady_clock::now());
        }
    });
}

}  // namespace last_words_child
