// The user code of the logging child's cases that end the process on a fatal error: filters,
// formatters and destinations that end it, or that run while the last words are said.
#pragma once
#include <atomic>
#include <chrono>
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

// Ends the process while it rotates: the file is moved, the new one not yet open.
class FatalRotation : public AutoRotatingFileDestination {
public:
    static std::shared_ptr<FatalRotation> create(const ScribePtr& owner, const std::string& path) {
        return createAs<FatalRotation>(owner, path, "file", true, std::nullopt, std::nullopt, 256, 0, nullptr, 255);
    }
    void writeExtendedAttribute(const platform::URL&, const platform::Data&, const std::string&) const override {
        platform::fatal("the rotation ends it all");
    }

protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;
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

}  // namespace last_words_child
