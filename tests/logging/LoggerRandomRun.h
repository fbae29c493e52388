// What the randomized logger test (logger_random_test.cpp) runs on: the marks of its lines in the
// files, the record of broken promises, what must run exactly once, the holds that slow a round
// down without ever stopping it, and the watchdog that names the seed of a round that hangs.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace logger_random {

using Clock = std::chrono::steady_clock;

// The longest any single wait of the test lasts (a flush to complete, the current file to be
// back after a move): far beyond what the logger takes, so that only a hang reaches it.
constexpr auto kLongestWait = std::chrono::seconds(60);
// Workers that are all inside calls, none ending for this long, are taken as stuck on a hold.
constexpr auto kStuckAfter = std::chrono::milliseconds(20);
// A round still running after this hangs: the watchdog names its seed and ends the process.
constexpr auto kRoundLimit = std::chrono::seconds(150);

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

inline std::string callerText(int thread, int sequence) {
    return "line|t=" + std::to_string(thread) + "|s=" + std::to_string(sequence) + "|";
}
inline std::string echoText(int thread, int sequence) {
    return "echo|t=" + std::to_string(thread) + "|s=" + std::to_string(sequence) + "|";
}
inline std::string completionText(int number) { return "done|n=" + std::to_string(number) + "|"; }

// The number that follows `key` at `at` in `text`, up to the next '|'.
inline std::optional<int> numberAfter(std::string_view text, std::size_t at, std::string_view key) {
    if (text.substr(at, key.size()) != key) return std::nullopt;
    const char* first = text.data() + at + key.size();
    const char* last = text.data() + text.size();
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == last || *end != '|') return std::nullopt;
    return value;
}

inline std::optional<Mark> markOf(std::string_view line) {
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
inline std::vector<Mark> marksIn(std::string_view text) {
    std::vector<Mark> marks;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (auto mark = markOf(text.substr(start, end - start))) marks.push_back(*mark);
    }
    return marks;
}

inline std::optional<std::string> readIfPresent(const std::string& path) {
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
             "one writer at a time: completions of rotations made on the queue never overlap, and no batch "
             "writes a caller line while one is owed"},
            {Check::completionBeforeNextLine, "a rotation's completion comes before its thread's next line"},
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
// bytes of lines since it began, or once every running worker is inside a call and none of them
// ends for a while (some may wait for the hold), or once the workers are done: the test never
// keeps a hold that could stop the round by itself. One thread of the round lets them go.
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
        change([&] {
            --inCalls_;
            ++callsEnded_;
        });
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
            changed_.wait(lock, [&] { return finished_ || anyDue() || (!holds_.empty() && allInCalls()); });
            // Every running worker is inside a call: they are stuck (some may wait for a hold)
            // when none of their calls ends for a while. Letting go early only makes the round
            // less slow, never changes what it checks.
            bool stuck = finished_ || running_ == 0;
            if (!stuck && !anyDue()) {
                const auto ended = callsEnded_;
                stuck = !changed_.wait_for(lock, kStuckAfter, [&] { return finished_ || callsEnded_ != ended; });
                stuck = stuck || finished_;
            }
            std::vector<std::function<void()>> letGo;
            for (auto it = holds_.begin(); it != holds_.end();) {
                if (stuck || due(*it)) {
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
    bool due(const Hold& hold) const { return running_ == 0 || callsBegun_ >= hold.calls || bytesBegun_ >= hold.bytes; }
    bool anyDue() const {
        return std::any_of(holds_.begin(), holds_.end(), [&](const Hold& hold) { return due(hold); });
    }
    bool allInCalls() const { return running_ > 0 && inCalls_ >= running_; }
    template <class F>
    void change(F&& f) {
        std::lock_guard lock(mutex_);
        f();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0, inCalls_ = 0;
    std::size_t callsBegun_ = 0, callsEnded_ = 0, bytesBegun_ = 0;
    bool finished_ = false;
    std::vector<Hold> holds_;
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

}  // namespace logger_random
