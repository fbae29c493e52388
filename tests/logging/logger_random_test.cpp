// A seeded randomized run of three file destinations on one logger. Four threads log lines,
// flush, rotate (`rotateFile` to a fresh path, `rotate()`), ask `isOpen`, and give, change
// or take away each destination's `logQueue` (serial and concurrent queues), while small
// size limits rotate the files by themselves, rotation completions log, flush or rotate
// another destination, and a formatter logs. It checks what the logger promises:
//  1. every line is in each destination's files (archives oldest first, then the current
//     file) exactly once, and each thread's lines in the order it logged them;
//  2. a flush's completion finds in the files every line its thread logged before the flush;
//  3. a thread that made an automatic rotation while writing a round of lines (a drain's turn,
//     a flush, waiting lines it writes itself, or one line on its own) writes no further
//     caller line of that round before the rotation's completion has run on it; and every
//     automatic rotation's completion runs, on the thread that rotated.
// Lines of other threads, and lines that work left for after the writing writes in the order
// it was left (ahead of a completion left later), may reach the new file first: the logger
// promises nothing more there.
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
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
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
// The promise a problem breaks: the three checks, and the run itself (a hang, a closed file).
enum class Check { everyLineOnceInOrder, flushFindsEarlierLines, completionBeforeNextLine, run };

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
            {Check::flushFindsEarlierLines, "a flush's completion finds the lines logged before it"},
            {Check::completionBeforeNextLine, "a rotation's completion comes before its thread's next line"},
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

std::atomic<std::uint64_t> nextSerial{1};

// What the checks read of a watched destination, plain or auto-rotating.
class WatchedFiles {
public:
    virtual ~WatchedFiles() = default;
    // The archives made so far, oldest first.
    virtual std::vector<std::string> archives() const = 0;
    // Every file's text, archives oldest first and the current file last.
    virtual std::vector<std::string> texts() const = 0;
};

// A file destination (plain or auto-rotating) that records the archives it makes, in the order
// made, and watches each line it writes for check 3. Its clock moves one second at every
// reading, so archive names never collide.
template <class Base>
class Watched final : public Base, public WatchedFiles {
public:
    Watched(const ScribePtr& owner, const FileLocation& file, std::string identifier, bool append,
            std::optional<std::string> marker, std::optional<platform::Value::Dictionary> attributes)
        : Base(owner, file, std::move(identifier), append, std::move(marker), std::move(attributes)) {}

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
    // it is recorded, so a line in the files when this is called is found even while rotations go on.
    std::vector<std::string> texts() const override {
        std::optional<std::string> current;
        const auto deadline = Clock::now() + kLongestWait;
        while (!(current = readIfPresent(path_)) && Clock::now() < deadline) std::this_thread::yield();
        if (!current) problems_->add(Check::run, this->identifier() + ": the current file stayed missing");
        std::vector<std::string> all;
        for (const auto& archive : archives()) all.push_back(readIfPresent(archive).value_or(""));
        all.push_back(current.value_or(""));
        return all;
    }

    // Called first by every rotation completion, on the thread that runs it.
    void completionRuns() {
        if (auto round = rotationsThisRound.find(serial_); round != rotationsThisRound.end() && round->second > 0) {
            --round->second;
        }
        auto owed = completionsOwed.find(serial_);
        if (owed == completionsOwed.end() || owed->second == 0) return;
        --owed->second;
        --completionsOwedInAll_;
    }
    // Automatic rotations whose completion never ran on the thread that made them.
    long completionsMissing() const { return completionsOwedInAll_; }

protected:
    void write(const std::string& message) override {
        noteLineAfterARotation(message);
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
            }
            if (std::find(writingInto.begin(), writingInto.end(), serial_) != writingInto.end()) {
                if (formatting) echoRotated = formatting;
                ++completionsOwed[serial_];
                ++rotationsThisRound[serial_];
                ++completionsOwedInAll_;
            }
        }
        Base::writeExtendedAttribute(url, value, name);
    }

private:
    // Check 3: a caller line written by a thread in the same round of lines as an automatic
    // rotation it made, before that rotation's completion ran. Lines written as a rotation's
    // own work (inside a rotation or a completion) are left out.
    void noteLineAfterARotation(const std::string& message) const {
        auto round = rotationsThisRound.find(serial_);
        if (round == rotationsThisRound.end() || round->second == 0 || BaseQueuedDestination::inRotationWork()) return;
        auto mark = markOf(message);
        if (!mark || mark->kind != Kind::caller) return;
        if (echoRotated == std::pair(mark->thread, mark->number)) return;
        problems_->add(Check::completionBeforeNextLine,
                       this->identifier() + ": the thread that rotated automatically wrote \"" +
                           callerText(mark->thread, mark->number) + "\" to the new file before the completion ran");
    }

    const std::uint64_t serial_ = nextSerial++;
    std::string path_;
    std::shared_ptr<Problems> problems_;
    mutable std::atomic<long> ticks_{0};
    mutable std::atomic<long> completionsOwedInAll_{0};
    mutable std::mutex archivesMutex_;
    mutable std::vector<std::string> archives_;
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
// A rotates at a small size and has the echoing formatter; B rotates at another size; C is a
// plain file destination. A's completions may log, flush B or C, or rotate C; B's may log or
// flush A or C. A completion waits only for C's queue (to rotate it), C's queue is its own and
// C has no completion, so no two queues ever wait for each other.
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
    std::string run() {
        std::vector<std::thread> workers;
        for (int t = 0; t < settings_.threads; ++t) workers.emplace_back([this, t] { work(t); });
        for (auto& worker : workers) worker.join();
        if (settle()) checkFiles();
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

private:
    Round(const std::filesystem::path& folder, const Settings& settings, std::uint64_t seed)
        : folder_(folder), settings_(settings), seed_(seed), problems_(std::make_shared<Problems>()) {}

    void setUp() {
        std::filesystem::create_directories(folder_ / "manual");
        std::mt19937_64 random(seed_);
        logger_ = Logger::create("random", false);
        a_ = Rotating::make(folder_ / "a.log", "a", problems_, 1000 + random() % 2000, folder_ / "archives-a");
        b_ = Rotating::make(folder_ / "b.log", "b", problems_, 2000 + random() % 4000, folder_ / "archives-b");
        c_ = Plain::make(folder_ / "c.log", "c", problems_);
        a_->setFormatters(std::vector<LogFormatterPtr>{std::make_shared<EchoingFormatter>(logger_)});
        std::weak_ptr<Round> weak = weak_from_this();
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
            destinations_[d]->logQueue = queueChoices_[d][random() % queueChoices_[d].size()];
            logger_->add(destinations_[d]);
        }
        linesLogged_.assign(static_cast<std::size_t>(settings_.threads), 0);
    }

    // ---- The workers ----
    void work(int thread) {
        std::mt19937_64 random(seed_ * 1000003 + static_cast<std::uint64_t>(thread));
        int sequence = 0;
        for (int step = 0; step < settings_.operationsPerThread; ++step) {
            const auto roll = random() % 100;
            auto& destination = *destinations_[random() % destinations_.size()];
            if (roll < 70) {
                logger_->info(callerText(thread, sequence++) + std::string(random() % 60, 'x'));
            } else if (roll < 78) {
                flushAndCheck(destination, thread, sequence - 1);
            } else if (roll < 81) {
                c_->rotateFile(freshArchive(), [self = shared_from_this()](bool) { self->logCompletion(); });
            } else if (roll < 84) {
                (random() % 2 ? *a_ : *b_).rotate();
            } else if (roll < 96) {
                changeQueue(random);
            } else if (!destination.isOpen()) {
                problems_->add(Check::run, destination.identifier() + ": isOpen answered false");
            }
        }
        linesLogged_[static_cast<std::size_t>(thread)] = sequence;
    }

    // Check 2: the flush's completion finds every line `thread` logged up to `last`.
    void flushAndCheck(FileDestination& destination, int thread, int last) {
        ++inFlight_;
        destination.flush([self = shared_from_this(), &destination, thread, last] {
            self->checkFlushed(destination, thread, last);
            --self->inFlight_;
        });
    }

    void checkFlushed(const FileDestination& destination, int thread, int last) {
        if (last < 0) return;
        std::vector<bool> present(static_cast<std::size_t>(last + 1), false);
        for (const auto& text : filesOf(destination).texts()) {
            for (const auto& mark : marksIn(text)) {
                if (mark.kind == Kind::caller && mark.thread == thread && mark.number <= last) {
                    present[static_cast<std::size_t>(mark.number)] = true;
                }
            }
        }
        const auto missing = std::find(present.begin(), present.end(), false);
        if (missing == present.end()) return;
        problems_->add(Check::flushFindsEarlierLines,
                       destination.identifier() + ": a flush's completion ran before " +
                           callerText(thread, static_cast<int>(missing - present.begin())) +
                           " (logged before the flush, " +
                           std::to_string(std::count(present.begin(), present.end(), false)) +
                           " such lines missing) was in the files");
    }

    void changeQueue(std::mt19937_64& random) {
        const auto d = random() % destinations_.size();
        const auto& choices = queueChoices_[d];
        // One caller at a time gives a destination its queue; the logger's own threads read it.
        std::lock_guard lock(queueMutexes_[d]);
        destinations_[d]->logQueue = choices[random() % choices.size()];
    }

    std::string freshArchive() {
        return (folder_ / "manual" / ("archive-" + std::to_string(archivesAsked_++) + ".log")).string();
    }

    // ---- Completions ----
    // A's and B's rotation completions: log, flush another destination, or (A's) rotate C.
    void rotationCompleted(Rotating& rotated, Rotating& other, bool mayRotateC) {
        rotated.completionRuns();
        const auto number = completionsRun_++;
        std::mt19937_64 random(seed_ ^ (static_cast<std::uint64_t>(number) * 0x9E3779B97F4A7C15ull));
        switch (random() % 4) {
            case 0: logCompletion(); break;
            case 1: flushWithoutCheck(other); break;
            case 2: flushWithoutCheck(*c_); break;
            default:
                if (mayRotateC)
                    c_->rotateFile(freshArchive(), [self = shared_from_this()](bool) { self->logCompletion(); });
        }
    }

    void logCompletion() {
        const int number = completionLines_++;
        logger_->info(completionText(number));
    }

    void flushWithoutCheck(FileDestination& destination) {
        ++inFlight_;
        destination.flush([self = shared_from_this()] { --self->inFlight_; });
    }

    // ---- Settling and the final check ----
    // Flushes every destination until a pass changes nothing and no flush asked by a completion
    // is still on its way. False (and a problem) when a flush never completes.
    bool settle() {
        for (int pass = 0; pass < 1000; ++pass) {
            const auto before = fingerprint();
            for (auto& destination : destinations_) {
                auto flushed = std::make_shared<std::promise<void>>();
                destination->flush([flushed] { flushed->set_value(); });
                if (flushed->get_future().wait_for(kLongestWait) != std::future_status::ready) {
                    problems_->add(Check::run, destination->identifier() + ": a flush never completed");
                    return false;
                }
            }
            const auto deadline = Clock::now() + kLongestWait;
            while (inFlight_ > 0 && Clock::now() < deadline) std::this_thread::yield();
            if (inFlight_ > 0) {
                problems_->add(Check::run, "a completion's flush never completed");
                return false;
            }
            if (fingerprint() == before) return true;
        }
        problems_->add(Check::run, "the files never stopped changing");
        return false;
    }

    std::vector<std::size_t> fingerprint() const {
        std::vector<std::size_t> sizes{static_cast<std::size_t>(completionsRun_), static_cast<std::size_t>(inFlight_)};
        for (const auto& destination : destinations_) {
            const auto texts = filesOf(*destination).texts();
            sizes.push_back(texts.size());
            for (const auto& text : texts) sizes.push_back(text.size());
        }
        return sizes;
    }

    void checkFiles() {
        for (const auto& destination : destinations_) checkFilesOf(*destination);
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
    void checkFilesOf(const FileDestination& destination) {
        const auto& identifier = destination.identifier();
        const auto& files = filesOf(destination);
        std::vector<std::vector<int>> sequences(linesLogged_.size());
        std::map<std::pair<int, int>, int> echoes;
        std::map<int, int> completions;
        for (const auto& text : files.texts()) {
            for (const auto& mark : marksIn(text)) {
                if (mark.thread >= static_cast<int>(linesLogged_.size())) continue;
                if (mark.kind == Kind::caller) sequences[static_cast<std::size_t>(mark.thread)].push_back(mark.number);
                if (mark.kind == Kind::echo) ++echoes[{mark.thread, mark.number}];
                if (mark.kind == Kind::completion) ++completions[mark.number];
            }
        }
        for (std::size_t t = 0; t < sequences.size(); ++t) checkSequence(identifier, static_cast<int>(t), sequences[t]);
        checkEchoes(identifier, echoes);
        checkCompletionLines(identifier, completions);
        if (files.archives().size() >= 255) {
            problems_->add(Check::run, identifier + ": too many archives for this test; some may be trimmed");
        }
    }

    // One echo of every worker line, as the formatter of A saw each once.
    void checkEchoes(const std::string& identifier, const std::map<std::pair<int, int>, int>& echoes) {
        std::size_t wrong = 0, expected = 0;
        for (std::size_t t = 0; t < linesLogged_.size(); ++t) {
            for (int s = 0; s < linesLogged_[t]; ++s, ++expected) {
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

    void checkSequence(const std::string& identifier, int thread, const std::vector<int>& found) {
        const int logged = linesLogged_[static_cast<std::size_t>(thread)];
        std::vector<int> expected(static_cast<std::size_t>(logged));
        for (int s = 0; s < logged; ++s) expected[static_cast<std::size_t>(s)] = s;
        if (found == expected) return;
        std::vector<int> sorted = found;
        std::sort(sorted.begin(), sorted.end());
        const auto distinct = static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
        const auto wrong = std::mismatch(found.begin(), found.end(), expected.begin(), expected.end());
        std::string where = wrong.first == found.end() ? "the end" : "\"" + callerText(thread, *wrong.first) + "\"";
        problems_->add(Check::everyLineOnceInOrder,
                       identifier + ": thread " + std::to_string(thread) + " logged " + std::to_string(logged) +
                           " lines; the files hold " + std::to_string(found.size()) + " (" +
                           std::to_string(logged - distinct) + " missing, " +
                           std::to_string(static_cast<int>(found.size()) - distinct) +
                           " repeated), first out of place at " + where + " in place of \"" +
                           (wrong.second == expected.end() ? "nothing" : callerText(thread, *wrong.second)) + "\"");
    }

    static const WatchedFiles& filesOf(const FileDestination& destination) {
        return dynamic_cast<const WatchedFiles&>(destination);
    }

    const std::filesystem::path folder_;
    const Settings settings_;
    const std::uint64_t seed_;
    const std::shared_ptr<Problems> problems_;
    ScribePtr logger_;
    std::shared_ptr<Rotating> a_, b_;
    std::shared_ptr<Plain> c_;
    std::vector<std::shared_ptr<FileDestination>> destinations_;
    std::vector<std::vector<std::shared_ptr<platform::DispatchQueue>>> queueChoices_;
    std::mutex queueMutexes_[3];
    std::vector<int> linesLogged_;
    std::atomic<int> archivesAsked_{0};
    std::atomic<int> completionsRun_{0};
    std::atomic<int> completionLines_{0};
    std::atomic<int> inFlight_{0};
};

}  // namespace

TEST(LoggerRandom, LinesFlushesAndRotationsKeepTheirPromisesWhileQueuesChange) {
    const auto settings = Settings::fromEnvironment();
    const auto start = Clock::now();
    for (std::uint64_t round = 0;; ++round) {
        const std::uint64_t seed = settings.seed + round;
        TempDir folder;
        auto run = Round::make(folder.path(), settings, seed);
        const auto problems = run->run();
        run->tearDown();
        if (!problems.empty()) {
            ADD_FAILURE() << "round " << round << " with SKYREACH_RANDOM_SEED=" << seed << ":" << problems;
            return;
        }
        if (std::chrono::duration<double>(Clock::now() - start).count() >= settings.seconds) break;
    }
}
