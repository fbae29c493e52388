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
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ThreadPool.h"

using namespace ::Scribe;

namespace {

// About 96 characters: "<label> <n> xxx…".
void logLines(::Scribe::Scribe& logger, const std::string& label, int lines) {
    for (int i = 0; i < lines; ++i) {
        std::string line = label + " " + std::to_string(i) + " ";
        logger.info(line + std::string(96 - std::min<std::size_t>(line.size(), 90), 'x'));
    }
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
    return 2;
}
