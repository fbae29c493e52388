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
//  - one writer at a time: the rotation completions of a destination that has a queue never
//    run at once, and no caller line reaches it between an automatic rotation and its completion;
//  - a thread that made an automatic rotation while writing a round of lines (a drain's turn,
//    a flush, waiting lines it writes itself, or one line on its own) writes no further
//    caller line of that round before the rotation's completion has run on it; and every
//    automatic rotation's completion runs, on the thread that rotated;
//  - a logging thread never writes the lines of a destination that had a queue throughout its
//    log call, nor runs its rotation completions: past the bound it waits for the queue;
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
// rounds are shorter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TempDir.h"

using namespace ::Scribe;
using Logger = ::Scribe::Scribe;
using testing_support::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

// The longest any single wait of the test lasts (a flush to complete, the current file to be
// back after a move): far beyond what the logger takes, so that only a hang reaches it.
constexpr auto kLongestWait = std::chrono::seconds(60);
// A round still running after this hangs: the watchdog names its seed and ends the process.
constexpr auto kRoundLimit = std::chrono::seconds(150);
// A burst's long lines, and how much of them it logs: past the 4 MiB the queue may hold.
constexpr std::size_t kBurstLine = 128 * 1024;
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

// ---- The lines of the run ----
// A worker's line "line|t=<thread>|s=<sequence>|", the formatter's echo of it
// "echo|t=<thread>|s=<sequence>|", and a completion's line "done|n=<number>|". Any other
// line in the files (banners, "writing log to", "Rotated file") is the logger's own.
enum class Kind { caller, echo, completion };

struct Mark {
    Kind kind;
    int thread;  // none (-1) for a completion's line
    int number;  // the sequence number, or the completion's number
};

std::string callerText(int thread, int sequence) {
    return "line|t=" + std::to_string(thread) + "|s=" + std::to_string(sequence) + "|";
}
std::string echoText(int thread, int sequence) {
    return "echo|t=" + std::to_string(thread) + "|s=" + std::to_string(sequence) + "|";
}
std::string completionText(int number) { return "done|n=" + std::to_string(number) + "|"; }

// The number that follows `key` at `at` in `text`, up to the next '|'.
std::optional<int> numberAfter(std::string_view text, std::size_t at, std::string_view key) {
    if (text.substr(at, key.size()) != key) return std::nullopt;
    const char* first = text.data() + at + key.size();
    const char* last = text.data() + text.size();
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == last || *end != '|') return std::nullopt;
    return value;
}

std::optional<Mark> markOf(std::string_view line) {
    if (auto at = line.find("done|n="); at != std::string_view::npos) {
        if (auto number = numberAfter(line, at, "done|n=")) return Mark{Kind::completion, -1, *number};
        return std::nullopt;
    }
    for (const auto& [prefix, kind] :
         {std::pair{std::string_view("line|t="), Kind::caller}, std::pair{std::string_view("echo|t="), Kind::echo}}) {
        const auto at = line.find(prefix);
        if (at == std::string_view::npos) continue;
        const auto thread = numberAfter(line, at, prefix);
        if (!thread) return std::nullopt;
        const auto sequenceAt = line.find('|', at + prefix.size()) + 1;
        const auto sequence = numberAfter(line, sequenceAt, "s=");
        if (!sequence) return std::nullopt;
        return Mark{kind, *thread, *sequence};
    }
    return std::nullopt;
}

// The marks of the whole lines of `text`, in order; a last line still being written is left out.
std::vector<Mark> marksIn(std::string_view text) {
    std::vector<Mark> marks;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (auto mark = markOf(text.substr(start, end - start))) marks.push_back(*mark);
    }
    return marks;
}

std::optional<std::string> readIfPresent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// ---- What the round records while it runs ----
// The promise a problem breaks: the checks, and the run itself (a hang, a closed file).
enum class Check {
    everyLineOnceInOrder,
    blockFindsEarlierLines,
    oneWriterAtATime,
    completionBeforeNextLine,
    loggingThreadWaitsForItsQueue,
    flushCompletesOnceAfterItsLines,
    filtersOutsideTheWriting,
    run
};

// Every broken promise seen, by any thread, counted by check with the first few said in full;
// read by the test once the round has settled.
class Problems {
public:
    void add(Check check, std::string problem) {
        std::lock_guard lock(mutex_);
        auto& seen = seen_[check];
        if (seen.count++ < kSaid) seen.said.push_back(std::move(problem));
    }
    // Empty when no promise was broken.
    std::string report() const {
        static const std::map<Check, const char*> names{
            {Check::everyLineOnceInOrder, "every line once, in its thread's order"},
            {Check::blockFindsEarlierLines, "a block queued on the log queue after a line finds it in the files"},
            {Check::oneWriterAtATime,
             "one writer at a time: a queued destination's rotation completions never overlap, and no caller "
             "line reaches it while one is owed"},
            {Check::completionBeforeNextLine, "a rotation's completion comes before its thread's next line"},
            {Check::loggingThreadWaitsForItsQueue,
             "a logging thread never writes nor completes for a destination that has a queue throughout the call"},
            {Check::flushCompletesOnceAfterItsLines,
             "a flush's completion runs once, after the lines logged before it (without a queue, before flush "
             "returns)"},
            {Check::filtersOutsideTheWriting,
             "without a queue, filters and formatters of a line on its own run outside the writing"},
            {Check::run, "the run"}};
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& [check, seen] : seen_) {
            text += std::string("\n") + names.at(check) + ": broken " + std::to_string(seen.count) + " times";
            for (const auto& problem : seen.said) text += "\n    " + problem;
        }
        return text;
    }

private:
    static constexpr std::size_t kSaid = 4;
    struct Seen {
        std::size_t count = 0;
        std::vector<std::string> said;
    };
    mutable std::mutex mutex_;
    std::map<Check, Seen> seen_;
};

// What must run exactly once (flush completions, blocks queued to look at the files): each is
// expected, then noted as it runs; a second run is a problem, as is one that never runs.
class Expected {
public:
    explicit Expected(std::shared_ptr<Problems> problems) : problems_(std::move(problems)) {}

    std::uint64_t expect(Check check, std::string what) {
        std::lock_guard lock(mutex_);
        pending_.emplace(next_, Entry{check, std::move(what)});
        return next_++;
    }
    // False, and a problem, when `id` ran already.
    bool ran(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(id);
        if (found == pending_.end()) {
            const auto& [check, what] = done_.at(id);
            problems_->add(check, what + " ran a second time");
            return false;
        }
        done_.emplace(id, std::move(found->second));
        pending_.erase(found);
        changed_.notify_all();
        return true;
    }
    // Waits until none is pending; else names the first few that never ran.
    std::optional<std::string> waitForAll() {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, kLongestWait, [&] { return pending_.empty(); })) return std::nullopt;
        std::string names = std::to_string(pending_.size()) + " never ran:";
        int said = 0;
        for (auto it = pending_.begin(); it != pending_.end() && said < 4; ++it, ++said) names += " " + it->second.what;
        return names;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    struct Entry {
        Check check;
        std::string what;
    };
    const std::shared_ptr<Problems> problems_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Entry> pending_, done_;
};

// Holds that make the round slow where the logger must cope: a queue suspended or kept busy, a
// completion or a block that waits. Each is let go once the workers have begun enough calls or
// bytes of lines since it began, or once every running worker is inside a call (some may wait
// for the hold), or once the workers are done: the test never keeps a hold that could stop the
// round by itself. One thread of the round lets them go.
class Holds {
public:
    void workerStarts() {
        change([&] { ++running_; });
    }
    void workerEnds() {
        change([&] { --running_; });
    }
    void callBegins(std::size_t bytes) {
        change([&] {
            ++inCalls_;
            ++callsBegun_;
            bytesBegun_ += bytes;
        });
    }
    void callEnds() {
        change([&] { --inCalls_; });
    }

    // Keeps `letGo` until `calls` more calls or `bytes` more bytes of lines have begun.
    void add(std::size_t calls, std::size_t bytes, std::function<void()> letGo) {
        std::unique_lock lock(mutex_);
        if (finished_) {
            lock.unlock();
            return letGo();
        }
        holds_.push_back({callsBegun_ + calls, bytesBegun_ + bytes, std::move(letGo)});
        changed_.notify_all();
    }
    // Holds the calling thread until `calls` more calls have begun.
    void wait(std::size_t calls) {
        auto released = std::make_shared<std::promise<void>>();
        auto future = released->get_future();
        add(calls, SIZE_MAX, [released] { released->set_value(); });
        future.wait();
    }

    // The releasing thread's loop, until `finish`; then every hold is let go.
    void letGoInTime() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return finished_ ||
                       std::any_of(holds_.begin(), holds_.end(), [&](const Hold& hold) { return due(hold); });
            });
            std::vector<std::function<void()>> letGo;
            for (auto it = holds_.begin(); it != holds_.end();) {
                if (finished_ || due(*it)) {
                    letGo.push_back(std::move(it->letGo));
                    it = holds_.erase(it);
                } else {
                    ++it;
                }
            }
            const bool done = finished_ && holds_.empty();
            lock.unlock();
            for (auto& hold : letGo) hold();
            if (done) return;
            lock.lock();
        }
    }
    void finish() {
        change([&] { finished_ = true; });
    }

private:
    struct Hold {
        std::size_t calls, bytes;
        std::function<void()> letGo;
    };
    // Under the lock.
    bool due(const Hold& hold) const {
        return running_ == 0 || inCalls_ >= running_ || callsBegun_ >= hold.calls || bytesBegun_ >= hold.bytes;
    }
    template <class F>
    void change(F&& f) {
        std::lock_guard lock(mutex_);
        f();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0, inCalls_ = 0;
    std::size_t callsBegun_ = 0, bytesBegun_ = 0;
    bool finished_ = false;
    std::vector<Hold> holds_;
};

// ---- What each thread is doing, for the checks that depend on it ----
// Per thread, each destination by its serial number: the automatic rotations it made whose
// completion has not run on it yet; those of them made in the round of lines it is writing now
// (a batch's round ends at `didWriteLines`, before the thread lets go of the writing; a line
// written on its own is a round by itself); and the destinations whose `write` it is inside.
thread_local std::map<std::uint64_t, int> completionsOwed;
thread_local std::map<std::uint64_t, int> rotationsThisRound;
thread_local std::vector<std::uint64_t> writingInto;
// The caller line whose formatter is logging its echo now, and the one whose echo made an
// automatic rotation: that line itself is already being written when its echo crosses the
// size, so it may reach the new file before the completion; the lines after it may not.
thread_local std::optional<std::pair<int, int>> formatting;
thread_local std::optional<std::pair<int, int>> echoRotated;
// Inside a worker's log call: the destinations (by serial number) that had a queue when it
// began, with their count of queue changes then. And how deep the thread is in completions.
thread_local std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> queuedThroughCall;
thread_local int inCompletion = 0;

struct CompletionScope {
    CompletionScope() { ++inCompletion; }
    ~CompletionScope() { --inCompletion; }
    CompletionScope(const CompletionScope&) = delete;
    CompletionScope& operator=(const CompletionScope&) = delete;
};

std::atomic<std::uint64_t> nextSerial{1};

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
    // True inside a worker's log call (not in a completion) that began with this destination's
    // queue set, unchanged since.
    bool queuedThroughThisCall() const {
        if (!queuedThroughCall || inCompletion > 0) return false;
        for (const auto& [serial, changes] : *queuedThroughCall) {
            if (serial == serial_) return unchangedSince({changes, true, nullptr});
        }
        return false;
    }
    std::uint64_t serial() const { return serial_; }
    // Rotation completions running now that began with a queue set.
    std::atomic<int> queuedCompletions{0};

protected:
    explicit WatchedFiles(const BaseQueuedDestination::QueueSetting& setting)
        : queueSetting_(const_cast<BaseQueuedDestination::QueueSetting*>(&setting)) {}
    const std::uint64_t serial_ = nextSerial++;

private:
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

    // Called first by every rotation completion, on the thread that runs it.
    void completionRuns() {
        if (auto round = rotationsThisRound.find(serial_); round != rotationsThisRound.end() && round->second > 0) {
            --round->second;
        }
        for (int owed = owedInAll_.load(); owed > 0 && !owedInAll_.compare_exchange_weak(owed, owed - 1);) {}
        auto owed = completionsOwed.find(serial_);
        if (owed == completionsOwed.end() || owed->second == 0) return;
        --owed->second;
        --completionsOwedInAll_;
    }
    // Automatic rotations whose completion never ran on the thread that made them.
    long completionsMissing() const { return completionsOwedInAll_; }
    // The calling thread holds this destination's writing; and writes a batch of lines.
    bool writingHere() const { return this->writesHere(); }
    bool writingBatchHere() const { return this->isWritingBatch(); }

protected:
    void write(const std::string& message) override {
        noteLineAfterARotation(message);
        if (queuedThroughThisCall()) {
            problems_->add(Check::loggingThreadWaitsForItsQueue,
                           this->identifier() + ": a worker's log call wrote \"" + message.substr(0, 24) +
                               "\" though the destination had a queue throughout the call");
        }
        const bool inBatch = this->isWritingBatch();
        writingInto.push_back(serial_);
        Base::write(message);
        writingInto.pop_back();
        // A line written on its own is a round by itself.
        if (!inBatch) rotationsThisRound.erase(serial_);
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
                const auto queue = seen();
                if (owedInAll_++ == 0) {
                    owedQueueChanges_ = queue.queued ? queue.changes : 1;  // odd: no queue, nothing to check
                }
            }
        }
        Base::writeExtendedAttribute(url, value, name);
    }

private:
    // A caller line written before the completion of an automatic rotation ran. By the thread that
    // rotated, in the same round of lines: it waits for the completion. By any thread while the
    // destination kept the queue it had at the rotation: only one writer writes at a time, and it
    // runs the completion first. Lines written as a rotation's own work (inside a rotation or a
    // completion) are left out.
    void noteLineAfterARotation(const std::string& message) const {
        auto round = rotationsThisRound.find(serial_);
        const bool roundOwes = round != rotationsThisRound.end() && round->second > 0;
        const bool queueOwes = owedInAll_ > 0 && unchangedSince({owedQueueChanges_, true, nullptr});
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
                               "\" reached the new file before the completion of an automatic rotation made with "
                               "the same queue ran");
        }
    }

    std::string path_;
    std::shared_ptr<Problems> problems_;
    mutable std::atomic<long> ticks_{0};
    mutable std::atomic<long> completionsOwedInAll_{0};
    // Automatic rotations whose completion has not run (on any thread), and the count of queue
    // changes when the first of them was made with a queue.
    mutable std::atomic<int> owedInAll_{0};
    mutable std::atomic<std::uint64_t> owedQueueChanges_{1};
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
    explicit EchoingFormatter(std::weak_ptr<Logger> logger) : logger_(std::move(logger)) {}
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
    std::weak_ptr<Logger> logger_;
};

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

// Ends the process, naming the round and its seed, when the round is still running after
// `kRoundLimit`: a hang (a deadlock, a livelock, a completion that never comes) then says which
// seed shows it, where a test run's time-out would say nothing.
class Watchdog {
public:
    Watchdog(std::uint64_t round, std::uint64_t seed, std::function<std::string()> status)
        : thread_([this, round, seed, status = std::move(status)] {
              std::unique_lock lock(mutex_);
              if (ended_.wait_for(lock, kRoundLimit, [&] { return done_; })) return;
              std::fprintf(stderr,
                           "LoggerRandom: round %llu with SKYREACH_RANDOM_SEED=%llu still runs after %lld s (%s); "
                           "ending the process\n",
                           static_cast<unsigned long long>(round), static_cast<unsigned long long>(seed),
                           static_cast<long long>(kRoundLimit.count()), status().c_str());
              std::fflush(stderr);
              std::abort();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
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
        switch (random() % 40) {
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
        burstTarget_ = random() % destinations_.size();
        destinations_[burstTarget_]->setOutputLevel(Level::verbose);
        // The workers' lines, and those of a thread that logs without pause for a while.
        linesLogged_.assign(static_cast<std::size_t>(settings_.threads) + 1, 0);
        bursts_ = std::make_unique<Burst[]>(static_cast<std::size_t>(settings_.threads) + 1);
        doing_ = std::make_unique<std::atomic<const char*>[]>(static_cast<std::size_t>(settings_.threads));
        for (int t = 0; t < settings_.threads; ++t) doing_[static_cast<std::size_t>(t)] = "starting";
    }

    // ---- The workers ----
    void work(int thread) {
        std::mt19937_64 random(seed_ * 1000003 + static_cast<std::uint64_t>(thread));
        auto& doing = doing_[static_cast<std::size_t>(thread)];
        int sequence = 0;
        const int burstAt = random() % 2 ? static_cast<int>(random() % settings_.operationsPerThread) : -1;
        const int streamAt =
            thread == 0 && random() % 2 ? static_cast<int>(random() % settings_.operationsPerThread) : -1;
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
            } else if (roll < 68) {
                doing = "logging and queueing a block after the line";
                logAndLookAfterIt(thread, sequence++, random() % 60, Level::info, destination);
            } else if (roll < 75) {
                doing = "flushing";
                Call call(holds_);
                flushAndCheck(destination, thread, sequence - 1, "a worker's flush");
            } else if (roll < 78) {
                doing = "rotating c";
                Call call(holds_);
                c_->rotateFile(freshArchive(), [self = shared_from_this()](bool) {
                    CompletionScope scope;
                    self->logCompletion();
                });
            } else if (roll < 81) {
                doing = "rotating a or b";
                Call call(holds_);
                (random() % 2 ? *a_ : *b_).rotate();
            } else if (roll < 93) {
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
            if (line % 8 == 0 || line + 1 == lines) {
                logAndLookAfterIt(thread, sequence++, padding, Level::verbose, destination, false);
            } else {
                logLine(thread, sequence++, padding, Level::verbose);
            }
        }
        range.to.store(sequence, std::memory_order_release);
    }

    // Asks C's `isOpen`, C with a queue, while another thread logs without pause until it has the
    // answer: file work gets its turn between two batches however steady the stream (else the
    // round hangs, and the watchdog names its seed).
    void isOpenUnderAStream() {
        auto& destination = *c_;
        {
            Call call(holds_);
            setQueue(2, queueChoices_[2][1]);
        }
        const int streamer = settings_.threads;
        std::atomic<bool> stop{false};
        std::atomic<int> logged{0};
        holds_.workerStarts();
        std::thread stream([&] {
            int sequence = 0;
            while (!stop.load(std::memory_order_acquire)) {
                logLine(streamer, sequence++, 0, Level::info);
                logged.store(sequence, std::memory_order_release);
            }
            linesLogged_[static_cast<std::size_t>(streamer)] = sequence;
            holds_.workerEnds();
        });
        {
            // Counted as a call: the stream may be held with the rest.
            Call call(holds_);
            while (logged.load(std::memory_order_acquire) < 100) std::this_thread::yield();
            if (!destination.isOpen()) problems_->add(Check::run, destination.identifier() + ": isOpen answered false");
        }
        stop.store(true, std::memory_order_release);
        stream.join();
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
    // hold that line), (A's) rotate C, or wait until the workers have moved on. Each checks that it
    // runs on no worker's log call that had the destination's queue throughout, and that no other
    // completion of the destination runs meanwhile while it has a queue.
    void rotationCompleted(Rotating& rotated, Rotating& other, bool mayRotateC) {
        if (rotated.queuedThroughThisCall()) {
            problems_->add(Check::loggingThreadWaitsForItsQueue,
                           rotated.identifier() +
                               ": a rotation's completion ran on a worker's log call that had the queue throughout");
        }
        CompletionScope scope;
        const bool queued = rotated.logQueue.isSet();
        if (queued && rotated.queuedCompletions.fetch_add(1) > 0) {
            problems_->add(Check::oneWriterAtATime,
                           rotated.identifier() + ": two rotation completions ran at once while it had a queue");
        }
        rotated.completionRuns();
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
        if (queued) rotated.queuedCompletions.fetch_sub(1);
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
