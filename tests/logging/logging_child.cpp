// A program that logs through file destinations the way a test asks, for the cases that
// end the process or might crash or hang it: the test counts the lines in the files after.
// Usage: logging_child <case> <lines> <log file>
// Cases that log through a queued file destination and then end on a fatal error:
//   ordinary   fatal on the logging thread
//   suspended  the destination's queue is suspended and never resumed
//   on-queue   fatal in a block on the destination's queue, behind the lines
//   in-drain   fatal in a filter, while the queue writes the line after the others
//   rotating   a file rotated every few lines, fatal from the logging thread
//   in-rotation  fatal in the middle of the first rotation on the queue among the lines
//                logged, after the file is moved; the lines wait for it
//   escaped    an exception escapes a thread to std::terminate
//   closed-in-last-words  another last-words handler closes the file while they are said
//   drain-in-last-words  the queue is suspended behind the lines; the first line the last
//                words format resumes it and waits (up to 50 ms of their 200) for a block
//                queued behind the drain's turn, so that turn looks for lines while they
//                are written
//   streaming-in-last-words  the queue is suspended behind the lines; once the process is
//              ending, every line the destination formats has another thread (a formatter
//              of another queued destination, writing "stream.log" beside <log file>) log a
//              line "stream <n>" and waits (up to 5 ms) for that call to return, so lines go
//              on being handed over for as long as the last words write any
//   slow-past-the-bound  the queue is suspended and the logging thread logs <lines> lines of
//              1 KiB, past the bound, so it writes what waits itself; the first line it
//              formats has another thread end the process, and every line takes 200 µs to
//              format (so what waits would take most of a second), and gets the prefix
//              "[formatted] "
//   slow-writer-taken-away  the queue is suspended and the logging thread logs <lines>
//              lines of 1 KiB, then takes the queue away and logs "last", so it writes what
//              waits itself; the first line it formats has another thread end the process,
//              and every line that thread formats takes 6 ms (other threads' are quick)
//   slow-waiting  the queue is suspended behind <lines> short lines, each of which takes
//              200 µs to format; the logging thread ends the process
//   waiting-in-last-words  as streaming-in-last-words, but the line "stream <n>" comes
//              from a thread that holds nothing
//   lock-in-last-words  the queue is suspended behind the lines; once the process is
//              ending, the formatter takes a lock for every line, which another thread holds
//              while it logs 10 lines (asked to by the first line formatted), then writes
//              how many microseconds those calls took to "pause.txt" beside <log file>
//   flush-in-last-words  the queue is suspended behind the lines, then resumed; the drain,
//              formatting "line 0", asks for a flush and holds that line until the last
//              words have begun. The flush's completion writes "early.txt" beside <log file>
//              when the last line was not formatted by then
//   failing-preparation  the destination's preparation for the last words throws
//   failing-putting-out  the destination's putting out throws after each batch of the last
//              words (the lines are out)
//   no-memory  the ending thread cannot allocate: the fatal error still aborts
// Cases that end by themselves (exit status 0):
//   reopening  eight threads log "line <n> end" without a queue while another thread moves
//              the file between <log file> and "other.log" beside it 3,000 times
//   two-rotating  two rotating destinations without a queue on one logger: one rotates
//              every few lines while the other is reopened, again and again, at a path
//              whose open fails
//   completions-log  two rotating destinations without a queue on one logger, two threads
//              logging to both; each destination's rotation completion logs a line
//   completion-rotates  the same, but the first destination's completion rotates the
//              second, whose completion logs a line
//   echoing    two loggers, each with a queued destination of its own (<log file> and
//              "two.log" beside it); a thread logs "one <n> …" into the first and another
//              "two <n> …" into the second, and each destination's formatter logs an echo
//              of its stream's lines ("echo one <n> …") into the other logger
//   echoing-rotations  two loggers, each with a rotating destination of its own without a
//              queue, and a thread logging into each; each destination's formatter logs an
//              echo of its "Rotated file" lines into the other logger
//   small-completions[-queued]  one rotating destination of 64 characters (on a queue or
//              not) whose rotation completion logs a line; a thread with a 1 MiB stack logs
//              <lines> lines of 80 characters, each of which crosses the size
//   stuck-archives[-queued]  one rotating destination of 2,000 characters keeping no
//              archive, beside 30 archives of its own that cannot be deleted (each one
//              vanishes while it is listed and is back by the next rotation); a thread with
//              a 1 MiB stack logs <lines> lines of 2,000 characters
//              These two write "<completions> <completions once flushed again>" to
//              "counts.txt" beside <log file>, and answer 0 when both equal <lines>.
//   formatter-held  a destination without a queue whose formatter holds the line "held" until
//              released: another thread's line "free", logged meanwhile, is in the file when
//              its call returns; answers 3 when a line is missing
//   formatters-ask-each-other  two loggers, each with a destination without a queue whose
//              formatter, once both are formatting a line at once, asks whether the other's
//              file is open; answers 3 when an answer is wrong or a line is missing
//   added-on-its-queue  a queued destination appending to <log file> is added to a logger by
//              a block on its own queue, then moved to a second logger by its own formatter
//              as the queue writes the line "move"; answers 3 when an add fails or a line is
//              missing (an add that waits there for that queue never returns)
//   appending  says it is ready on its standard output, waits for its standard input to
//              end, appends the lines to the file without a queue and returns 0 (two of
//              these started together open one log at the same moment)
//   thread-end[-queued|-rotating]  a thread logs one line, then <lines> lines "line <n> at
//              the thread's end" from the destructor of a thread-local object made before
//              the logger's own, so after those are destroyed; into a file destination
//              without a queue, with one, or a rotating one of 300 characters without a
//              queue, whose every line crosses the size and whose completion counts itself
//              and logs a line. Answers 0 once the thread is joined and the lines flushed,
//              3 when a rotation's completion is missing.
#include <pthread.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <new>
#include <semaphore>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/FilterProtocol.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/base/Fatal.h"
#include "platform/base/LastWords.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LastWordsChild.h"

using namespace ::Scribe;
using namespace last_words_child;

namespace {

// Set on a thread whose allocations are to fail.
thread_local bool refuseMemory = false;

}  // namespace

void* operator new(std::size_t size) {
    if (refuseMemory) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseMemory) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
// Every form that frees what the forms above allocate: a sanitizer's own forms would not
// recognise memory from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

// Rotates every `maxFileSize` bytes, without a queue, and keeps three archives; its clock
// moves a second at every reading, so that every rotation gets an archive name of its own.
class SteppingRotation : public SteppingClockRotation {
public:
    static std::shared_ptr<SteppingRotation> create(const std::filesystem::path& path, const std::string& identifier,
                                                    std::uint64_t maxFileSize) {
        return createAs<SteppingRotation>(nullptr, path.string(), identifier, true, std::nullopt, std::nullopt,
                                          maxFileSize, 0, nullptr, 3);
    }
    static std::shared_ptr<SteppingRotation> keepingNone(const std::filesystem::path& path, std::uint64_t maxFileSize) {
        return createAs<SteppingRotation>(nullptr, path.string(), "file", true, std::nullopt, std::nullopt, maxFileSize,
                                          0, nullptr, 0);
    }

protected:
    using SteppingClockRotation::SteppingClockRotation;
};

// Keeps no archive, beside archives of its own that cannot be deleted: each of those is
// moved to a hidden name while it is listed (so deleting it fails) and put back when the
// next rotation tags its archive.
class StuckArchives : public SteppingRotation {
public:
    static std::shared_ptr<StuckArchives> create(const std::filesystem::path& path, std::uint64_t maxFileSize,
                                                 int stuck) {
        const auto folder = path.parent_path();
        std::vector<std::string> names;
        for (int i = 0; i < stuck; ++i) {
            const std::string name =
                "app_2020-01-01_0000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".log";
            std::ofstream(folder / name) << "an old archive\n";
            const std::string at = std::to_string(1577836800 + i) + ".0";
            ::setxattr((folder / name).c_str(), "user.com.ferncastleworks.scribe.archived.by", "file", 4, 0);
            ::setxattr((folder / name).c_str(), "user.com.ferncastleworks.scribe.archived.at", at.data(), at.size(), 0);
            names.push_back(name);
        }
        auto d = createAs<StuckArchives>(nullptr, path.string(), "file", true, std::nullopt, std::nullopt, maxFileSize,
                                         0, nullptr, 0);
        d->stuck_ = std::move(names);
        return d;
    }

    std::optional<platform::Data> readExtendedAttribute(const platform::URL& url,
                                                        const std::string& name) const override {
        auto value = SteppingRotation::readExtendedAttribute(url, name);
        const auto file = std::filesystem::path(url.path());
        if (name == Constants::archivedAtAttributeKey &&
            std::find(stuck_.begin(), stuck_.end(), file.filename().string()) != stuck_.end()) {
            std::filesystem::rename(file, hidden(file));
        }
        return value;
    }
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        const auto folder = std::filesystem::path(url.path()).parent_path();
        for (const auto& stuck : stuck_) {
            std::error_code ignored;
            std::filesystem::rename(hidden(folder / stuck), folder / stuck, ignored);
        }
        SteppingRotation::writeExtendedAttribute(url, value, name);
    }

protected:
    using SteppingRotation::SteppingRotation;

private:
    static std::filesystem::path hidden(const std::filesystem::path& file) {
        return file.parent_path() / ("." + file.filename().string());
    }
    std::vector<std::string> stuck_;
};

std::shared_ptr<FileDestination> destinationFor(const std::string& which, const std::string& path) {
    if (which == "in-rotation") return FatalRotation::create(nullptr, path);
    if (which.starts_with("failing-")) return FailingInLastWords::create(path, which == "failing-preparation");
    if (which == "rotating") {
        return AutoRotatingFileDestination::create(nullptr, path, "file", true, std::nullopt, std::nullopt, 2048, 0,
                                                   nullptr, 255);
    }
    return FileDestination::create(nullptr, path, "file", false);
}

platform::URL fileURL(const std::filesystem::path& path) { return platform::URL::fileURL(path.string(), false); }

void bare(BaseDestination& destination) {
    destination.setShowDate(false);
    destination.setShowFileName(false);
    destination.setShowLineNumber(false);
    destination.setShowFunctionName(false);
}

int reopening(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", true, std::nullopt);
    bare(*file);
    logger->add(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(t * lines + i) + " end");
        });
    }
    const auto other = path.parent_path() / "other.log";
    for (int round = 0; round < 3000; ++round) file->setWriteToFileURL(fileURL(round % 2 ? path : other));
    for (auto& thread : threads) thread.join();
    return 0;
}

int twoRotating(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto often = AutoRotatingFileDestination::create(nullptr, path.string(), "often", true, std::nullopt, std::nullopt,
                                                     4096, 0, nullptr, 3);
    const auto good = path.parent_path() / "reopened.log", failing = path.parent_path() / "missing" / "x.log";
    auto reopened = AutoRotatingFileDestination::create(nullptr, good.string(), "reopened", true, std::nullopt,
                                                        std::nullopt, 4096, 0, nullptr, 3);
    logger->add(often);
    logger->add(reopened);
    std::thread rotating([&] {
        const std::string filler(1000, 'x');
        for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i) + " " + filler);
    });
    for (int round = 0; round < lines; ++round) reopened->setWriteToFileURL(fileURL(round % 2 ? good : failing));
    rotating.join();
    return 0;
}

// Two rotating destinations without a queue on one logger, each rotating every few lines,
// and two threads logging to both, so that one may rotate while the other does.
struct BothRotating {
    ScribePtr logger = ::Scribe::Scribe::create("child", false);
    std::shared_ptr<AutoRotatingFileDestination> first, second;

    explicit BothRotating(const std::filesystem::path& path) {
        first = SteppingRotation::create(path, "first", 4096);
        second = SteppingRotation::create(path.parent_path() / "second.log", "second", 3000);
        logger->add(first);
        logger->add(second);
    }

    int log(int lines) {
        const std::string filler(1000, 'x');
        auto logLines = [&](const char* name) {
            for (int i = 0; i < lines; ++i) logger->info(name + std::to_string(i) + " " + filler);
        };
        std::thread other(logLines, "other ");
        logLines("line ");
        other.join();
        return 0;
    }
};

int completionsLog(int lines, const std::filesystem::path& path) {
    BothRotating both(path);
    auto* logger = both.logger.get();
    both.first->autoRotationCompletion = [logger](bool) { logger->info("the first rotated"); };
    both.second->autoRotationCompletion = [logger](bool) { logger->info("the second rotated"); };
    return both.log(lines);
}

int completionRotates(int lines, const std::filesystem::path& path) {
    BothRotating both(path);
    auto* logger = both.logger.get();
    auto* second = both.second.get();
    both.first->autoRotationCompletion = [second](bool) { second->rotate(); };
    both.second->autoRotationCompletion = [logger](bool) { logger->info("the second rotated"); };
    return both.log(lines);
}

// Logs an echo of each line whose message starts with `stream` into another logger, from
// where the destination formats it: its queue's drain, or the writing of its lines about
// itself.
class EchoFormatter : public LogFormatterProtocol {
public:
    EchoFormatter(std::string stream, std::weak_ptr<::Scribe::Scribe> other) noexcept
        : stream_(std::move(stream)), other_(std::move(other)) {}
    std::string format(LogDetails& details, std::string& message) override {
        auto other = other_.lock();
        if (other && details.message.starts_with(stream_)) other->info("echo " + details.message);
        return message;
    }
    std::string debugDescription() const override { return "EchoFormatter"; }

private:
    std::string stream_;
    std::weak_ptr<::Scribe::Scribe> other_;
};

void echoInto(BaseDestination& destination, std::string stream, const ScribePtr& other) {
    destination.setFormatters(
        FormatterList{{std::make_shared<EchoFormatter>(std::move(stream), std::weak_ptr<::Scribe::Scribe>(other))}});
}

void flushAndWait(FileDestination& destination) {
    auto flushed = std::make_shared<std::atomic<bool>>(false);
    destination.flush([flushed] {
        *flushed = true;
        flushed->notify_one();
    });
    flushed->wait(false);
}

int echoing(int lines, const std::filesystem::path& path) {
    auto one = ::Scribe::Scribe::create("one", false), two = ::Scribe::Scribe::create("two", false);
    auto first = FileDestination::create(nullptr, path.string(), "file", false);
    auto second = FileDestination::create(nullptr, (path.parent_path() / "two.log").string(), "file", false);
    first->logQueue = platform::DispatchQueue::create("echo-one");
    second->logQueue = platform::DispatchQueue::create("echo-two");
    echoInto(*first, "one ", two);
    echoInto(*second, "two ", one);
    one->add(first);
    two->add(second);
    const std::string filler(4096, 'x');
    auto logLines = [&](::Scribe::Scribe& logger, const std::string& stream) {
        for (int i = 0; i < lines; ++i) logger.info(stream + std::to_string(i) + " " + filler);
    };
    std::thread other(logLines, std::ref(*two), "two ");
    logLines(*one, "one ");
    other.join();
    // Each stream's echoes are handed over while its own destination writes it.
    flushAndWait(*first);
    flushAndWait(*second);
    flushAndWait(*first);
    return 0;
}

int echoingRotations(int lines, const std::filesystem::path& path) {
    auto one = ::Scribe::Scribe::create("one", false), two = ::Scribe::Scribe::create("two", false);
    auto first = SteppingRotation::create(path, "first", 4096);
    auto second = SteppingRotation::create(path.parent_path() / "two.log", "second", 3000);
    echoInto(*first, "Rotated file ", two);
    echoInto(*second, "Rotated file ", one);
    one->add(first);
    two->add(second);
    const std::string filler(1000, 'x');
    auto logLines = [&](::Scribe::Scribe& logger) {
        for (int i = 0; i < lines; ++i) logger.info("line " + std::to_string(i) + " " + filler);
    };
    std::thread other(logLines, std::ref(*two));
    logLines(*one);
    other.join();
    return 0;
}

// Runs `work` on a thread with a stack of 1 MiB, and waits for it.
void onSmallStack(std::function<void()> work) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    if (::pthread_create(&thread, &attributes, run, &work) != 0) std::abort();
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attributes);
}

// Logs `lines` caller lines of `length` characters into `d` on a small stack, each crossing
// its size, and counts the rotation completions from the first caller line on: one per
// caller line, and none once the callers have stopped.
int completionPerCallerLine(const std::shared_ptr<AutoRotatingFileDestination>& d, bool queued, bool completionLogs,
                            int lines, std::size_t length, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    if (queued) d->logQueue = platform::DispatchQueue::create("rotating-child");
    auto completions = std::make_shared<std::atomic<int>>(0);
    auto* log = logger.get();
    d->autoRotationCompletion = [completions, log, completionLogs](bool) {
        ++*completions;
        if (completionLogs) log->info("a rotation is done");
    };
    logger->add(d);
    // The file's opening lines may cross the size already.
    flushAndWait(*d);
    const int before = completions->load();
    onSmallStack([&] {
        for (int i = 0; i < lines; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            logger->info(line + std::string(length - line.size(), 'x'));
        }
    });
    flushAndWait(*d);
    const int once = completions->load() - before;
    flushAndWait(*d);
    flushAndWait(*d);
    const int later = completions->load() - before;
    std::ofstream(path.parent_path() / "counts.txt") << once << " " << later << "\n";
    return once == lines && later == lines ? 0 : 3;
}

bool fileHolds(const std::filesystem::path& path, const std::string& text) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

// Holds the line "held" until released.
class HoldingFormatter : public LogFormatterProtocol {
public:
    std::latch entered{1}, release{1};
    std::string format(LogDetails& details, std::string& message) override {
        if (details.message == "held") {
            entered.count_down();
            release.wait();
        }
        return message;
    }
    std::string debugDescription() const override { return "HoldingFormatter"; }
};

int formatterHeld(const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    bare(*file);
    auto holding = std::make_shared<HoldingFormatter>();
    file->setFormatters(FormatterList{{holding}});
    logger->add(file);
    std::thread held([&] { logger->info("held"); });
    holding->entered.wait();
    logger->info("free");  // hangs while the held line keeps the file to itself
    const bool freeWritten = fileHolds(path, "> free\n");
    holding->release.count_down();
    held.join();
    return freeWritten && fileHolds(path, "> held\n") ? 0 : 3;
}

// Once both destinations format a line "ask" at once, asks whether the other's file is open.
class AskingFormatter : public LogFormatterProtocol {
public:
    AskingFormatter(std::barrier<>& both, std::weak_ptr<FileDestination> other) : both_(both), other_(other) {}
    std::string format(LogDetails& details, std::string& message) override {
        if (details.message == "ask") {
            both_.arrive_and_wait();
            auto other = other_.lock();
            answered = other && other->isOpen();
        }
        return message;
    }
    std::string debugDescription() const override { return "AskingFormatter"; }
    std::atomic<bool> answered = false;

private:
    std::barrier<>& both_;
    std::weak_ptr<FileDestination> other_;
};

int formattersAskEachOther(const std::filesystem::path& path) {
    auto one = ::Scribe::Scribe::create("one", false), two = ::Scribe::Scribe::create("two", false);
    const auto otherPath = path.parent_path() / "two.log";
    auto first = FileDestination::create(nullptr, path.string(), "file", false);
    auto second = FileDestination::create(nullptr, otherPath.string(), "file", false);
    bare(*first);
    bare(*second);
    std::barrier<> both(2);
    auto asksSecond = std::make_shared<AskingFormatter>(both, second);
    auto asksFirst = std::make_shared<AskingFormatter>(both, first);
    first->setFormatters(FormatterList{{asksSecond}});
    second->setFormatters(FormatterList{{asksFirst}});
    one->add(first);
    two->add(second);
    std::thread other([&] { two->info("ask"); });
    one->info("ask");
    other.join();
    const bool answered = asksSecond->answered && asksFirst->answered;
    return answered && fileHolds(path, "> ask\n") && fileHolds(otherPath, "> ask\n") ? 0 : 3;
}

// Four threads log while a fifth gives and takes away a concurrent queue as fast as it can,
// so drains start just as the queue goes; ends with every line in the file.
int concurrentQueueComesAndGoes(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    bare(*file);
    logger->add(file);
    auto concurrent = platform::DispatchQueue::create("comes-and-goes", platform::DispatchQoS::utility,
                                                      platform::DispatchQueue::Attributes::concurrent);
    std::atomic<bool> logging{true};
    std::thread flipping([&] {
        while (logging.load()) {
            file->logQueue = concurrent;
            file->logQueue = nullptr;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) logger->info(std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    logging = false;
    flipping.join();
    file->logQueue = concurrent;
    file->flush();
    file->logQueue = nullptr;
    file->flush();
    std::ifstream in(path);
    const auto written = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    return written >= 4 * lines ? 0 : 3;
}

// Adds its destination to `to` when the line "move" is formatted, from inside the
// destination's writing of it on its queue.
class MovingFormatter : public LogFormatterProtocol {
public:
    MovingFormatter(std::weak_ptr<::Scribe::Scribe> to, std::weak_ptr<FileDestination> destination)
        : to_(std::move(to)), destination_(std::move(destination)) {}
    std::string format(LogDetails& details, std::string& message) override {
        auto to = to_.lock();
        auto destination = destination_.lock();
        if (to && destination && details.message == "move") moved = to->add(destination);
        return message;
    }
    std::string debugDescription() const override { return "MovingFormatter"; }
    std::atomic<bool> moved = false;

private:
    std::weak_ptr<::Scribe::Scribe> to_;
    std::weak_ptr<FileDestination> destination_;
};

int addedOnItsQueue(const std::filesystem::path& path) {
    auto one = ::Scribe::Scribe::create("one", false), two = ::Scribe::Scribe::create("two", false);
    auto queue = platform::DispatchQueue::create("added-on-its-queue");
    auto file = FileDestination::create(nullptr, path.string(), "file", true);
    bare(*file);
    file->logQueue = queue;
    auto moving = std::make_shared<MovingFormatter>(two, file);
    file->setFormatters(FormatterList{{moving}});
    bool added = false;
    queue->sync([&] { added = one->add(file); });
    if (!added) return 3;
    one->info("move");
    flushAndWait(*file);
    two->info("after the move");
    flushAndWait(*file);
    return moving->moved && fileHolds(path, "> move\n") && fileHolds(path, "> after the move\n") ? 0 : 3;
}

// Opens the log once the test closes the other end of standard input, so that two of these
// open it at the same moment.
int appending(int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", true);
    char byte = 'r';
    if (::write(STDOUT_FILENO, &byte, 1) != 1) return 1;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    logger->add(file);
    for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i));
    return 0;
}

// Logs its lines when its thread ends. Made before the logger's own per-thread objects,
// it is destroyed after them.
struct WordsAtTheThreadsEnd {
    ::Scribe::Scribe* logger = nullptr;
    int lines = 0;
    std::string filler;
    ~WordsAtTheThreadsEnd() {
        for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i) + " at the thread's end " + filler);
    }
};

thread_local WordsAtTheThreadsEnd wordsAtTheThreadsEnd;

int threadEnd(const std::string& which, int lines, const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    const bool rotating = which.ends_with("-rotating");
    auto file = rotating ? SteppingRotation::create(path, "file", 300)
                         : FileDestination::create(nullptr, path.string(), "file", false);
    if (which.ends_with("-queued")) file->logQueue = platform::DispatchQueue::create("thread-end-child");
    auto completions = std::make_shared<std::atomic<int>>(0);
    if (rotating) {
        auto* log = logger.get();
        std::static_pointer_cast<AutoRotatingFileDestination>(file)->autoRotationCompletion = [completions, log](bool) {
            ++*completions;
            log->info("a rotation is done");
        };
    }
    logger->add(file);
    flushAndWait(*file);
    const int before = completions->load();
    const std::string filler(rotating ? 400 : 0, 'x');
    std::thread([&] {
        wordsAtTheThreadsEnd.logger = logger.get();
        wordsAtTheThreadsEnd.lines = lines;
        wordsAtTheThreadsEnd.filler = filler;
        logger->info("the thread's first line " + filler);
    }).join();
    flushAndWait(*file);
    return !rotating || completions->load() - before == lines + 1 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string which = argv[1];
    const int lines = std::atoi(argv[2]);
    if (which == "reopening") return reopening(lines, argv[3]);
    if (which == "two-rotating") return twoRotating(lines, argv[3]);
    if (which == "appending") return appending(lines, argv[3]);
    if (which == "added-on-its-queue") return addedOnItsQueue(argv[3]);
    if (which == "formatter-held") return formatterHeld(argv[3]);
    if (which == "formatters-ask-each-other") return formattersAskEachOther(argv[3]);
    if (which == "concurrent-queue-comes-and-goes") return concurrentQueueComesAndGoes(lines, argv[3]);
    if (which == "completions-log") return completionsLog(lines, argv[3]);
    if (which == "completion-rotates") return completionRotates(lines, argv[3]);
    if (which == "echoing") return echoing(lines, argv[3]);
    if (which == "echoing-rotations") return echoingRotations(lines, argv[3]);
    if (which.starts_with("thread-end")) return threadEnd(which, lines, argv[3]);
    const std::filesystem::path path = argv[3];
    if (which.starts_with("small-completions")) {
        return completionPerCallerLine(SteppingRotation::keepingNone(path, 64), which.ends_with("-queued"), true, lines,
                                       80, path);
    }
    if (which.starts_with("stuck-archives")) {
        return completionPerCallerLine(StuckArchives::create(path, 2000, 30), which.ends_with("-queued"), false, lines,
                                       2000, path);
    }
    auto logger = ::Scribe::Scribe::create("child", false);
    auto queue = platform::DispatchQueue::create("last-words-child");
    auto file = destinationFor(which, argv[3]);
    file->logQueue = queue;
    if (which == "in-drain") file->setFilters(FilterList{{std::make_shared<FatalFilter>()}});
    auto resuming = std::make_shared<ResumingFormatter>(queue);
    if (which == "drain-in-last-words") file->setFormatters(FormatterList{{resuming}});
    auto handingOver = std::make_shared<HandingOverFormatter>();
    if (which == "streaming-in-last-words" || which == "waiting-in-last-words") {
        file->setFormatters(FormatterList{{handingOver}});
    }
    auto locking = std::make_shared<LockingFormatter>();
    if (which == "lock-in-last-words") file->setFormatters(FormatterList{{locking}});
    auto flushing =
        std::make_shared<FlushingFormatter>("line " + std::to_string(lines - 1), path.parent_path() / "early.txt");
    flushing->file = file.get();
    if (which == "flush-in-last-words") file->setFormatters(FormatterList{{flushing}});
    logger->add(file);
    if (auto fatal = std::dynamic_pointer_cast<FatalRotation>(file)) fatal->armed = true;
    recordTheMachinesTimeForTheLastWords();
    if (which == "suspended" || which == "in-rotation" || which.ends_with("-in-last-words") ||
        which.starts_with("failing-") || which.starts_with("slow-")) {
        queue->suspend();
    }
    if (which == "slow-waiting") {
        file->setFormatters(FormatterList{{std::make_shared<SlowFormatter>(std::chrono::microseconds(200), false)}});
        for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i));
        platform::fatal("the logging thread ends it all");
    }
    if (which.starts_with("slow-")) {
        const bool takenAway = which == "slow-writer-taken-away";
        const auto cost = takenAway ? std::chrono::microseconds(6000) : std::chrono::microseconds(200);
        auto slow = std::make_shared<SlowFormatter>(cost, takenAway);
        file->setFormatters(FormatterList{{slow}});
        std::thread([&logger, &file, lines, takenAway] {
            const std::string padding(1024, '.');
            for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i) + " " + padding);
            if (!takenAway) return;
            file->logQueue = nullptr;
            logger->info("last");
        }).detach();
        slow->formatting.acquire();
        platform::fatal("the logging thread ends it all");
    }
    for (int i = 0; i < lines; ++i) logger->info("line " + std::to_string(i));
    if (which == "in-rotation") queue->resume();
    if (which == "on-queue") {
        queue->async([] { platform::fatal("a block on the log queue ends it all"); });
        waitForTheEnd();
    }
    if (which == "in-drain") logger->info("boom");
    if (which == "in-drain" || which == "in-rotation") waitForTheEnd();
    if (which == "closed-in-last-words") {
        platform::addLastWordsHandler([file](const platform::LastWords&) { file->closeLogFile(); });
    }
    resuming->ending = true;
    if (which == "failing-putting-out") std::static_pointer_cast<FailingInLastWords>(file)->ending = true;
    if (which == "lock-in-last-words") {
        // A thread that holds nothing logs while it holds the lock the last words' formatter
        // waits for: its call must return.
        std::thread([locking, logger, pause = path.parent_path() / "pause.txt"] {
            std::lock_guard held(locking->lock);
            locking->holding.release();
            locking->ask.acquire();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 10; ++i) logger->info("logged holding the lock");
            const auto took = std::chrono::steady_clock::now() - start;
            std::ofstream(pause) << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << '\n';
        }).detach();
        locking->holding.acquire();
        locking->ending = true;
    }
    if (which == "flush-in-last-words") {
        // Registered after the destination's own handler (at its first line), so started after it.
        platform::addLastWordsHandler([flushing](const platform::LastWords&) { flushing->lastWordsBegun.release(); });
        queue->resume();
        flushing->holding.acquire();
    }
    if (which == "streaming-in-last-words") {
        // The stream comes from a formatter of another queued destination, so from a thread
        // holding that destination's writing. It is given once that destination's opening
        // lines are written (`add` waits for them): the stream never ends.
        auto streamer = ::Scribe::Scribe::create("streamer", false);
        auto other = FileDestination::create(nullptr, (path.parent_path() / "stream.log").string(), "other", false);
        other->logQueue = platform::DispatchQueue::create("streamer");
        streamer->add(other);
        other->setFormatters(FormatterList{{std::make_shared<StreamingFormatter>(logger, handingOver)}});
        streamer->info("start the stream");
        handingOver->ending = true;
    }
    if (which == "waiting-in-last-words") {
        std::thread([handingOver, logger] { stream(logger, *handingOver); }).detach();
        handingOver->ending = true;
    }
    if (which == "no-memory") {
        try {
            refuseMemory = true;
            platform::fatal("the logging thread ends it all");
        } catch (...) {
            return 3;  // a fatal error that throws instead of ending the process
        }
    }
    if (which == "escaped") {
        std::thread([] { throw std::runtime_error("an exception nobody caught"); }).join();
    }
    platform::fatal("the logging thread ends it all");
}
