// The file destinations of the randomized logger test (logger_random_test.cpp), watched: each
// records the archives it makes and checks, as each line is written, what the thread writing it
// may do there (a rotation's completion owed, a logging call that had a queue throughout); and
// the formatter and filter of the test that only read and log lines.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LoggerRandomRun.h"

namespace logger_random {

using namespace ::Scribe;

// ---- What each thread is doing, for the checks that depend on it ----
// Per thread, each destination by its serial number: the automatic rotations it made whose
// completion has not run on it yet; those of them made in the round of lines it is writing now
// (a batch's round ends at `didWriteLines`, before the thread lets go of the writing; a line
// written on its own is a round by itself); and the destinations whose `write` it is inside.
inline thread_local std::map<std::uint64_t, int> completionsOwed;
inline thread_local std::map<std::uint64_t, int> rotationsThisRound;
inline thread_local std::vector<std::uint64_t> writingInto;
// Per thread and destination, the automatic rotations it made whose completion has not begun, in
// order: whether each was made in a batch written on the destination's queue.
inline thread_local std::map<std::uint64_t, std::deque<bool>> rotationsMadeHere;
// The caller line whose formatter is logging its echo now, and the one whose echo made an
// automatic rotation: that line itself is already being written when its echo crosses the
// size, so it may reach the new file before the completion; the lines after it may not.
inline thread_local std::optional<std::pair<int, int>> formatting;
inline thread_local std::optional<std::pair<int, int>> echoRotated;
// Inside a worker's log call: the destinations (by serial number) that had a queue when it
// began, with their count of queue changes then. And how deep the thread is in completions.
inline thread_local std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> queuedThroughCall;
inline thread_local int inCompletion = 0;
// What the thread is in the round (a worker, the streaming thread, the test's own), for problems
// said about it; empty on the logger's and the queues' threads.
inline thread_local std::string threadRole;

struct CompletionScope {
    CompletionScope() { ++inCompletion; }
    ~CompletionScope() { --inCompletion; }
    CompletionScope(const CompletionScope&) = delete;
    CompletionScope& operator=(const CompletionScope&) = delete;
};

inline std::atomic<std::uint64_t> nextSerial{1};

// A destination's queue as a thread saw it: valid while no assignment started since (the count
// of changes goes up once before and once after each).
struct QueueSeen {
    std::uint64_t changes;
    bool queued;
    std::shared_ptr<platform::DispatchQueue> queue;  // when asked for
};

// The marks of one file, and its size.
struct FileMarks {
    std::size_t bytes = 0;
    std::vector<Mark> marks;
};

// What the checks read of a watched destination, plain or auto-rotating, and what they keep
// about it.
class WatchedFiles {
public:
    virtual ~WatchedFiles() = default;
    // The archives made so far, oldest first.
    virtual std::vector<std::string> archives() const = 0;
    // Every file's marks, archives oldest first and the current file last.
    virtual std::vector<std::shared_ptr<const FileMarks>> files() const = 0;

    // Queue changes go through here, one at a time per destination (the round's lock).
    void giveQueue(std::shared_ptr<platform::DispatchQueue> queue) {
        queueChanges_.fetch_add(1, std::memory_order_acq_rel);
        queueSetting_->operator=(std::move(queue));
        queueChanges_.fetch_add(1, std::memory_order_acq_rel);
    }
    QueueSeen seen(bool withQueue = false) const {
        const auto changes = queueChanges_.load(std::memory_order_acquire);
        if (withQueue) {
            auto queue = queueSetting_->get();
            return {changes, queue != nullptr, std::move(queue)};
        }
        return {changes, queueSetting_->isSet(), nullptr};
    }
    bool unchangedSince(const QueueSeen& seen) const {
        return seen.changes % 2 == 0 && queueChanges_.load(std::memory_order_acquire) == seen.changes;
    }
    std::uint64_t serial() const { return serial_; }
    // Notes a completion of a rotation made on the queue, run by `runner`; answers who runs
    // another such completion of this destination meanwhile, if any.
    std::optional<std::string> queuedCompletionBegins(const std::string& runner) {
        std::lock_guard lock(runnersMutex_);
        runners_.push_back(runner);
        if (runners_.size() == 1) return std::nullopt;
        return runners_.front();
    }
    void queuedCompletionEnds(const std::string& runner) {
        std::lock_guard lock(runnersMutex_);
        runners_.erase(std::find(runners_.begin(), runners_.end(), runner));
    }

protected:
    explicit WatchedFiles(const BaseQueuedDestination::QueueSetting& setting)
        : queueSetting_(const_cast<BaseQueuedDestination::QueueSetting*>(&setting)) {}
    const std::uint64_t serial_ = nextSerial++;

private:
    std::mutex runnersMutex_;
    std::vector<std::string> runners_;
    BaseQueuedDestination::QueueSetting* queueSetting_;
    std::atomic<std::uint64_t> queueChanges_{0};
};

// A file destination (plain or auto-rotating) that records the archives it makes, in the order
// made, and watches each line it writes. Its clock moves one second at every reading, so
// archive names never collide.
template <class Base>
class Watched final : public Base, public WatchedFiles {
public:
    Watched(const ScribePtr& owner, const FileLocation& file, std::string identifier, bool append,
            std::optional<std::string> marker, std::optional<platform::Value::Dictionary> attributes)
        : Base(owner, file, std::move(identifier), append, std::move(marker), std::move(attributes)),
          WatchedFiles(this->logQueue) {}

    // Appends (no archive of a file found at start); an auto-rotating one keeps 255 archives, so
    // none of the round's is trimmed, and archives into `archiveFolder`.
    static std::shared_ptr<Watched> make(const std::filesystem::path& file, std::string identifier,
                                         const std::shared_ptr<Problems>& problems, std::uint64_t maxSize = 0,
                                         const std::filesystem::path& archiveFolder = {}) {
        std::shared_ptr<Watched> made;
        if constexpr (std::is_same_v<Base, AutoRotatingFileDestination>) {
            made = Base::template createAs<Watched>(nullptr, file.string(), std::move(identifier), true, std::nullopt,
                                                    std::nullopt, maxSize, 0, nullptr, 255);
            made->setArchiveFolderURL(platform::URL::fileURL(archiveFolder.string(), true));
        } else {
            made.reset(new Watched(nullptr, file.string(), std::move(identifier), true, std::nullopt, std::nullopt));
        }
        made->path_ = file.string();
        made->problems_ = problems;
        for (auto show :
             {&BaseDestination::setShowDate, &BaseDestination::setShowLevel, &BaseDestination::setShowFileName,
              &BaseDestination::setShowLineNumber, &BaseDestination::setShowFunctionName}) {
            (made.get()->*show)(false);
        }
        return made;
    }

    std::vector<std::string> archives() const override {
        std::lock_guard lock(archivesMutex_);
        return archives_;
    }

    // The current file is read first: it is made only after the archive of the rotation before
    // it is recorded, so a line in the files when this is called is found even while rotations go
    // on. An archive is read once: nothing writes to it after the move that made it.
    std::vector<std::shared_ptr<const FileMarks>> files() const override {
        std::optional<std::string> current;
        const auto deadline = Clock::now() + kLongestWait;
        while (!(current = readIfPresent(path_)) && Clock::now() < deadline) std::this_thread::yield();
        if (!current) problems_->add(Check::run, this->identifier() + ": the current file stayed missing");
        std::vector<std::shared_ptr<const FileMarks>> all;
        std::lock_guard lock(archivesMutex_);
        for (std::size_t i = 0; i < archives_.size(); ++i) {
            if (!archiveMarks_[i]) {
                const auto text = readIfPresent(archives_[i]).value_or("");
                archiveMarks_[i] = std::make_shared<const FileMarks>(FileMarks{text.size(), marksIn(text)});
            }
            all.push_back(archiveMarks_[i]);
        }
        all.push_back(std::make_shared<const FileMarks>(FileMarks{current->size(), marksIn(*current)}));
        return all;
    }

    // Called first by every rotation completion, on the thread that runs it. True when it is
    // (as far as the test can tell) the completion of an automatic rotation made in a batch of
    // lines written on the destination's queue.
    bool completionRuns() {
        if (auto round = rotationsThisRound.find(serial_); round != rotationsThisRound.end() && round->second > 0) {
            --round->second;
        }
        bool queuedBatch = false;
        if (auto made = rotationsMadeHere.find(serial_); made != rotationsMadeHere.end() && !made->second.empty()) {
            queuedBatch = made->second.front();
            made->second.pop_front();
        }
        auto owed = completionsOwed.find(serial_);
        if (owed != completionsOwed.end() && owed->second > 0) {
            --owed->second;
            --completionsOwedInAll_;
        }
        return queuedBatch;
    }
    // Called last by a rotation completion, with what `completionRuns` answered.
    void completionEnds(bool queuedBatch) {
        if (queuedBatch) --queuedOwed_;
    }
    // Automatic rotations whose completion never ran on the thread that made them.
    long completionsMissing() const { return completionsOwedInAll_; }
    // Called with each line once it is written, by the thread writing it; set before lines come.
    std::function<void(const std::string&)> afterWrite;
    // The calling thread holds this destination's writing; and writes a batch of lines.
    bool writingHere() const { return this->writesHere(); }
    bool writingBatchHere() const { return this->isWritingBatch(); }

protected:
    void write(const std::string& message) override {
        noteLineAfterARotation(message);
        const bool inBatch = this->isWritingBatch();
        writingInto.push_back(serial_);
        Base::write(message);
        writingInto.pop_back();
        // A line written on its own is a round by itself.
        if (!inBatch) rotationsThisRound.erase(serial_);
        if (afterWrite) afterWrite(message);
    }

    void didWriteLines() override {
        rotationsThisRound.erase(serial_);
        Base::didWriteLines();
    }

    platform::Date currentDate() const override {
        return platform::Date::fromTimeIntervalSince1970(1714558830.0 + static_cast<double>(ticks_++));
    }

    // Called while the rotation holds the writing, once the file is moved: the archive's place
    // in the rotation order. Inside this destination's own `write`, it is an automatic rotation.
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        if (name == Constants::archivedByAttributeKey) {
            {
                std::lock_guard lock(archivesMutex_);
                archives_.push_back(url.path());
                archiveMarks_.emplace_back();
            }
            if (std::find(writingInto.begin(), writingInto.end(), serial_) != writingInto.end()) {
                if (formatting) echoRotated = formatting;
                ++completionsOwed[serial_];
                ++rotationsThisRound[serial_];
                ++completionsOwedInAll_;
                // On the queue's own thread: a thread writing waiting lines without a queue,
                // even while one is given meanwhile, keeps no turn through its completions.
                const auto queue = this->logQueue.get();
                const bool queuedBatch = this->isWritingBatch() && queue && queue->isCurrent();
                rotationsMadeHere[serial_].push_back(queuedBatch);
                if (queuedBatch) ++queuedOwed_;
            }
        }
        Base::writeExtendedAttribute(url, value, name);
    }

private:
    // A caller line written before the completion of an automatic rotation ran. By the thread that
    // rotated, in the same round of lines: it waits for the completion. By any thread in a batch
    // (not inside a completion), after a rotation made in a batch written on the queue and before
    // its completion has ended: only one writer writes waiting lines at a time, and that one runs
    // the completion through first (a line logged without a queue and written on its own may
    // come first). Lines written as a rotation's own work (inside a rotation or a
    // completion) are left out.
    void noteLineAfterARotation(const std::string& message) const {
        auto round = rotationsThisRound.find(serial_);
        const bool roundOwes = round != rotationsThisRound.end() && round->second > 0;
        const bool queueOwes = queuedOwed_ > 0 && this->isWritingBatch() && inCompletion == 0;
        if ((!roundOwes && !queueOwes) || BaseQueuedDestination::inRotationWork()) return;
        auto mark = markOf(message);
        if (!mark || mark->kind != Kind::caller) return;
        if (echoRotated == std::pair(mark->thread, mark->number)) return;
        if (roundOwes) {
            problems_->add(Check::completionBeforeNextLine,
                           this->identifier() + ": the thread that rotated automatically wrote \"" +
                               callerText(mark->thread, mark->number) + "\" to the new file before the completion ran");
        } else {
            problems_->add(Check::oneWriterAtATime,
                           this->identifier() + ": \"" + callerText(mark->thread, mark->number) +
                               "\" was written in a batch before the completion of an automatic rotation made in a "
                               "batch on its queue had ended (written by " +
                               writerNow() + ")");
        }
    }

    // Who writes the line being written, for the problems said about it.
    std::string writerNow() const {
        std::string who = !threadRole.empty() ? threadRole : "a queue's or the logger's thread";
        if (queuedThroughCall) who += " in a log call";
        if (inCompletion > 0) who += ", inside a completion";
        if (auto made = rotationsMadeHere.find(serial_); made != rotationsMadeHere.end() && !made->second.empty()) {
            who +=
                ", which made " + std::to_string(made->second.size()) + " rotations whose completions have not begun";
        }
        return who + (this->isWritingBatch() ? ", in a batch" : ", on its own");
    }

    std::string path_;
    std::shared_ptr<Problems> problems_;
    mutable std::atomic<long> ticks_{0};
    mutable std::atomic<long> completionsOwedInAll_{0};
    // Automatic rotations made in a batch written on the queue whose completion has not ended.
    mutable std::atomic<int> queuedOwed_{0};
    mutable std::mutex archivesMutex_;
    mutable std::vector<std::string> archives_;
    mutable std::vector<std::shared_ptr<const FileMarks>> archiveMarks_;
};

using Rotating = Watched<AutoRotatingFileDestination>;
using Plain = Watched<FileDestination>;

// A formatter that logs: each worker line it formats is echoed through the logger to every
// destination, its own included.
class EchoingFormatter : public LogFormatterProtocol {
public:
    explicit EchoingFormatter(std::weak_ptr<::Scribe::Scribe> logger) : logger_(std::move(logger)) {}
    std::string format(LogDetails&, std::string& message) override {
        auto mark = markOf(message);
        if (!mark || mark->kind != Kind::caller) return message;
        formatting = std::pair(mark->thread, mark->number);
        if (auto logger = logger_.lock()) logger->info(echoText(mark->thread, mark->number));
        formatting.reset();
        return message;
    }
    std::string debugDescription() const override { return "EchoingFormatter"; }

private:
    std::weak_ptr<::Scribe::Scribe> logger_;
};

// Keeps the lines of one thread out of a destination: the steady stream of lines reaches only C,
// so the rotating destinations do not make hundreds of archives of it.
class KeepsThreadOut : public FilterProtocol {
public:
    explicit KeepsThreadOut(int thread) : thread_(thread) {}
    bool shouldExclude(LogDetails&, std::string& message) override {
        const auto mark = markOf(message);
        return mark && mark->kind == Kind::caller && mark->thread == thread_;
    }
    std::string debugDescription() const override { return "KeepsThreadOut"; }

private:
    const int thread_;
};

}  // namespace logger_random
