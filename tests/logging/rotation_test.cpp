// The auto-rotating file destination with tiny thresholds: archive names, tags, trimming,
// trimming without attributes, and concurrent logging across rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "logging/TestDestination.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/files/CocoaError.h"
#include "tests/logging/LoggingChild.h"
#include "tests/logging/RotationSupport.h"
#include "tests/support/TempDir.h"

using namespace ::Scribe;
using Logger = ::Scribe::Scribe;
using logging_test::awaitTrue;
using logging_test::sleeps;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::TempDir;
using testing_support::writeFile;

using namespace rotation_test;

TEST(Rotation, KeepsTenTaggedArchivesOfBoundedSize) {
    TempDir dir;
    // Named like an archive, but untagged on a file system that keeps tags: not an archive.
    writeFile(dir / "app_2020-01-01_000000.log", "someone else's\n");
    auto logger = Logger::create("l", false);
    auto d = SteppingDestination::make(dir / "app.log", 300, 10, false);
    bare(*d);
    logger->add(d);
    const std::string filler(40, 'x');
    for (int i = 0; i < 200; ++i) logger->info("line " + std::to_string(i) + " " + filler);

    EXPECT_EQ(readFile(dir / "app_2020-01-01_000000.log"), "someone else's\n");
    std::filesystem::remove(dir / "app_2020-01-01_000000.log");
    auto archives = archivesIn(dir.path());
    EXPECT_EQ(archives.size(), 10u);
    EXPECT_EQ(fileCount(dir.path()), 11u);  // and the current file
    EXPECT_EQ(d->archivedLogURLs().size(), 10u);
    for (const auto& archive : archives) {
        // Crossing the threshold ends a file: at most one line past it.
        EXPECT_LT(std::filesystem::file_size(archive), 300u + 60u) << archive;
        int status = -1;
        auto by =
            runCommand("getfattr --absolute-names --only-values -n user.com.ferncastleworks.scribe.archived.by '" +
                           archive.string() + "'",
                       &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(by, "rotating");
        auto at =
            runCommand("getfattr --absolute-names --only-values -n user.com.ferncastleworks.scribe.archived.at '" +
                       archive.string() + "'");
        EXPECT_TRUE(std::regex_match(at, std::regex(R"(17\d{8}\.\d+)"))) << at;
    }
    // The newest lines survive.
    auto text = allText(dir.path());
    for (int i = 190; i < 200; ++i) EXPECT_NE(text.find("> line " + std::to_string(i) + " "), std::string::npos) << i;
}

TEST(Rotation, ArchivesAreTrimmedByNameWhenAttributesAreRefused) {
    TempDir dir;
    writeFile(dir / "notes.txt", "keep me\n");
    writeFile(dir / "app_old.log", "not an archive name\n");
    auto [logger, witness] = WitnessedLogger();
    auto d = SteppingDestination::make(dir / "app.log", 300, 3, true);
    bare(*d);
    logger->add(d);
    for (int i = 0; i < 100; ++i) logger->info("line " + std::to_string(i) + std::string(40, 'y'));

    EXPECT_EQ(archivesIn(dir.path()).size(), 3u);
    EXPECT_EQ(fileCount(dir.path()), 6u);  // and the current file and the two bystanders
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "app_old.log"));
    bool reported = false;
    for (const auto& line : witness->unexpectedLogMessages) {
        reported |= line.starts_with("> Unable to set extended file attributes on file ");
    }
    EXPECT_TRUE(reported);
}

TEST(Rotation, SizeCountsCharactersWithoutTheLineFeed) {
    TempDir dir;
    auto logger = Logger::create("l", false);
    auto d = SteppingDestination::make(dir / "app.log", 1 << 20, 10, false);
    bare(*d);
    logger->add(d);
    struct Case {
        const char* text;
        std::uint64_t characters;  // with the "> " in front
    };
    const Case cases[] = {
        {"中文", 4},                              // two characters of three bytes each
        {"e\xCC\x81", 3},                         // e and a combining accent: one character
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 3},  // a flag of two regional indicators
        {"plain", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto before = d->currentLogFileSize();
        logger->info(c.text);
        EXPECT_EQ(d->currentLogFileSize() - before, c.characters);
    }
}

TEST(Rotation, AnExistingFileIsArchivedNotEmptiedWhenNotAppending) {
    TempDir dir;
    writeFile(dir / "app.log", "yesterday\n");
    auto logger = Logger::create("l", false);
    auto fresh = AutoRotatingFileDestination::create(logger, (dir / "app.log").string(), "fresh", false);
    auto archives = archivesIn(dir.path());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(readFile(archives[0]).rfind("yesterday\n", 0), 0u);
    EXPECT_NE(readFile(archives[0]).find("Scribe appending log to: "), std::string::npos);
    EXPECT_EQ(readFile(dir / "app.log").find("yesterday"), std::string::npos);
    EXPECT_EQ(fresh->archivedLogURLs().size(), 1u);
}

TEST(Rotation, EightThreadsAcrossRotationsLoseNoLine) {
    // With the updater's queue, and without one (each logging thread writes and rotates
    // itself): every line lands whole in exactly one file, and each crossing of the size
    // rotates once, so no archive is cut short by a second rotation right behind the first,
    // nor by a line counted and never written (the long folder name makes the "Rotated file"
    // line, said without a queue while the file is closed, a quarter of a file's size).
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "on a queue" : "without a queue");
        TempDir scratch;
        const auto folder = scratch / std::string(200, 'f');
        std::filesystem::create_directory(folder);
        constexpr std::uint64_t kMaxSize = 2048;
        auto logger = Logger::create("l", false);
        auto d = SteppingDestination::make(folder / "app.log", kMaxSize, 255, false);
        bare(*d);
        if (queued) d->logQueue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
        logger->add(d);

        constexpr int kThreads = 8, kLines = 400;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) logger->info("t" + std::to_string(t) + "-" + std::to_string(i) + ".");
            });
        }
        for (auto& thread : threads) thread.join();
        drain(*d, folder);

        const std::regex whole(R"(t\d-\d+\.)");
        std::map<std::string, int> seen;
        int malformed = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string text = readFile(entry.path());
            if (entry.path() != folder / "app.log") {
                EXPECT_GE(text.size(), kMaxSize) << entry.path();
            }
            std::size_t start = 0;
            while ((start = text.find("> t", start)) != std::string::npos) {
                auto end = text.find('\n', start);
                const auto line = text.substr(start + 2, end - start - 2);
                if (!std::regex_match(line, whole)) ++malformed;
                else ++seen[line];
                start = end;
            }
        }
        EXPECT_GT(archivesIn(folder).size(), 10u);  // several rotations happened
        EXPECT_EQ(malformed, 0);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
        for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
    }
}

TEST(Rotation, AnArchiveThatCannotBeDeletedIsReportedInTheDestinationsOwnFile) {
    // The line is logged once the rotation has let go of the writing, with no source, so
    // every destination that takes it gets it, the rotating one included.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "on a queue" : "without a queue");
        TempDir dir;
        auto logger = Logger::create("l", false);
        auto d = SteppingDestination::make(dir / "app.log", 2000, 0, false);
        bare(*d);
        if (queued) d->logQueue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
        logger->add(d);
        d->archivesVanish = true;
        logger->info(std::string(2100, 'z'));  // past the size: a rotation, then the archive's deletion
        drain(*d, dir.path());
        EXPECT_NE(readFile(dir / "app.log").find("> Unable to delete old archived log file " + dir.path().string()),
                  std::string::npos)
            << readFile(dir / "app.log");
    }
}

TEST(Rotation, MemoryRunningOutWhileTheFileIsClosedCostsTheRotationOnly) {
    // The archive's tagging throws after the file was closed and moved: the log is opened
    // again, and the lines after it are written. Before, the file stayed closed and every
    // later line was lost.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "on a queue" : "without a queue");
        TempDir dir;
        auto logger = Logger::create("l", false);
        auto d = SteppingDestination::make(dir / "app.log", 2000, 10, false);
        bare(*d);
        if (queued) d->logQueue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
        logger->add(d);
        d->outOfMemory = true;
        logger->info(std::string(2100, 'z'));  // past the size: a rotation, which throws
        logger->info("after");
        drain(*d, dir.path());
        EXPECT_FALSE(d->outOfMemory) << "no rotation";
        EXPECT_NE(readFile(dir / "app.log").find("> after\n"), std::string::npos) << readFile(dir / "app.log");
    }
}

TEST(Rotation, ArchiveNamesAndFolderFollowTheLogFileName) {
    TempDir dir;
    testing_support::ScopedTemporaryFolder temporary(dir.path());  // where the "log" folder is made
    struct Case {
        std::string file;
        const char* base;
        const char* extension;
        std::string folder;  // empty: the temporary directory's "log" folder
    };
    const Case cases[] = {
        {(dir / "app.log").string(), "app", "log", dir.path().string() + "/"},
        {(dir / "Skyreach_Updater.log").string(), "Skyreach_Updater", "log", dir.path().string() + "/"},
        {(dir / "app.tar.gz").string(), "app.tar", "gz", dir.path().string() + "/"},
        {(dir / "app").string(), "app", "", ""},
    };
    for (const auto& c : cases) {
        auto d = AutoRotatingFileDestination::create(nullptr, c.file, "names", true);
        EXPECT_EQ(d->baseFileName(), c.base) << c.file;
        EXPECT_EQ(d->fileExtension(), c.extension) << c.file;
        ASSERT_TRUE(d->archiveFolderURL().has_value());
        auto expected = c.folder.empty() ? AutoRotatingFileDestination::defaultArchiveFolderURL().path()
                                         : platform::URL::fileURL(c.folder, true).path();
        EXPECT_EQ(d->archiveFolderURL()->path(), expected) << c.file;
    }
}

TEST(Rotation, DestinationsNeverWaitForEachOtherWhateverTheirCallersCodeDoes) {
    // Each destination, holding its own writing, is made to reach the other: by its lines
    // about itself ("rotated", "cannot open"), by rotation completions that log or rotate the
    // other, by formatters on two loggers' queues that log into each other past the bound on
    // waiting lines, and by formatters of lines about rotations that log into each other
    // without a queue. Each round runs in a child process with a generous bound, so
    // that a hang fails the test. The rounds run side by side: they mostly wait for the disk
    // (every rotation synchronises the file it closes), one after another they take minutes.
    struct Case {
        const char* which;
        int lines;
        bool everyLineOnce;  // "one <n>", "two <n>" and their echoes, each once
    };
    const Case cases[] = {
        {"two-rotating", 2000, false}, {"completions-log", 2000, false},   {"completion-rotates", 2000, false},
        {"echoing", 3000, true},       {"echoing-rotations", 2000, false},
    };
    struct Round {
        const Case& c;
        int round;
        std::unique_ptr<TempDir> dir;
        pid_t child;
    };
    std::vector<Round> rounds;
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            auto dir = std::make_unique<TempDir>();
            const pid_t child = logging_test::startLoggingChild(c.which, c.lines, *dir / "often.log");
            rounds.push_back({c, round, std::move(dir), child});
        }
    }
    for (const auto& [c, round, dir, child] : rounds) {
        SCOPED_TRACE(std::string(c.which) + ", round " + std::to_string(round));
        const auto status = logging_test::waitForLoggingChild(child);
        if (!status) {
            ADD_FAILURE() << "the process hung";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        if (!c.everyLineOnce) continue;
        const auto seen = streamLines(dir->path());
        EXPECT_EQ(seen.size(), 4u * c.lines);
        int again = 0;
        for (const auto& [line, count] : seen) again += count != 1;
        EXPECT_EQ(again, 0);
    }
}

TEST(Rotation, ARotationsOwnLinesNeverStartAnother) {
    // Every caller line crosses the size, and the rotation's own lines (its completion's
    // line, the archive lines, the new file's opening lines) cross it again: one completion
    // per caller line, the caller's stack of 1 MiB is enough, and nothing more happens once
    // the callers stop. Run in a child process, so that a crash or an endless run fails. A
    // child takes about a second, and under AddressSanitizer on a busy machine up to a
    // minute: its bound only tells an endless run.
    struct Case {
        const char* which;
        int lines;
    };
    const Case cases[] = {
        {"small-completions", 20},
        {"small-completions-queued", 20},
        {"stuck-archives", 200},
        {"stuck-archives-queued", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        TempDir dir;
        const auto status = logging_test::runLoggingChild(c.which, c.lines, dir / "app.log", std::chrono::seconds(180));
        if (!status) {
            ADD_FAILURE() << "the process hung";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << (WIFSIGNALED(*status) ? "signal " + std::to_string(WTERMSIG(*status))
                                     : "status " + std::to_string(*status));
        const auto counts = std::filesystem::exists(dir / "counts.txt") ? readFile(dir / "counts.txt") : "none";
        EXPECT_EQ(counts, std::to_string(c.lines) + " " + std::to_string(c.lines) + "\n") << "completions";
    }
}

TEST(Rotation, AnAutomaticRotationsCompletionComesBeforeTrimmingAndLaterLines) {
    // No archive is kept, so the completion finds the archive only before the trimming; and
    // the new file holds none of the caller's later lines yet, whoever writes the batch: the
    // logging thread without a queue, the queue's drain, or, once the queue is taken away
    // with the lines waiting, a flush, a close or the next line.
    enum class Taker { noQueue, drain, flush, close, nextLine };
    const std::pair<Taker, const char*> takers[] = {
        {Taker::noQueue, "without a queue"},
        {Taker::drain, "on a queue"},
        {Taker::flush, "a flush once the queue is taken away"},
        {Taker::close, "a close once the queue is taken away"},
        {Taker::nextLine, "a line logged once the queue is taken away"},
    };
    for (const auto& [taker, name] : takers) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto [logger, witness] = WitnessedLogger();
        auto d = SteppingDestination::make(dir / "app.log", 300, 0, false);
        bare(*d);
        auto queue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
        if (taker != Taker::noQueue) d->logQueue = queue;
        struct Seen {
            bool moved;
            std::size_t archives;
            bool callerLineInNewFile;
        };
        // Completions may run on the queue's thread and on the thread of the taker.
        std::mutex seenMutex;
        std::vector<Seen> seenSoFar;
        const auto path = dir / "app.log";
        d->autoRotationCompletion = [&seenSoFar, &seenMutex, &d, path](bool moved) {
            Seen now{moved, d->archivedLogURLs().size(), readFile(path).find("> line ") != std::string::npos};
            std::lock_guard lock(seenMutex);
            seenSoFar.push_back(now);
        };
        logger->add(d);
        // The opening lines first: their rotations' completions may otherwise run on the
        // queue's thread while another taker writes the caller's lines.
        drain(*d, dir.path());
        logging_test::holdQueue(*queue);
        for (int i = 0; i < 30; ++i) logger->info("line " + std::to_string(i) + " " + std::string(40, 'x'));
        if (taker == Taker::flush || taker == Taker::close || taker == Taker::nextLine) d->logQueue = nullptr;
        if (taker == Taker::flush) d->flush();
        if (taker == Taker::close) d->closeLogFile();
        if (taker == Taker::nextLine) logger->info("next " + std::string(40, 'x'));
        queue->resume();
        queue->sync([] {});  // the turn queued before the queue was taken away has run
        if (taker == Taker::close) d->openLogFile();
        drain(*d, dir.path());

        int rotated = 0;
        for (const auto& line : witness->unexpectedLogMessages) rotated += line.starts_with("> Rotated file ");
        EXPECT_GE(rotated, 3);
        std::vector<Seen> seen;
        {
            std::lock_guard lock(seenMutex);
            seen = seenSoFar;
        }
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(rotated));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("completion " + std::to_string(i));
            EXPECT_TRUE(seen[i].moved);
            EXPECT_EQ(seen[i].archives, 1u);
            EXPECT_FALSE(seen[i].callerLineInNewFile);
        }
        EXPECT_TRUE(archivesIn(dir.path()).empty());
    }
}

TEST(Rotation, ALineLoggedOnceTheQueueIsTakenAwayWhileACompletionRunsWaitsForItAndTheRestOfTheBatch) {
    // The drain lets go of the writing while a completion runs, with the rest of its batch
    // still to write, but keeps the destination's turn. A line logged without a queue then
    // waits for the turn: it is written before the call returns, after the completion and
    // the rest of the batch, and no line reaches the file while the completion is held.
    TempDir dir;
    auto [logger, witness] = WitnessedLogger();
    auto d = SteppingDestination::make(dir / "app.log", 2000, 5, false);
    bare(*d);
    auto queue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
    d->logQueue = queue;
    HeldCompletions held(*d);
    held.hold(1);
    logger->add(d);
    drain(*d, dir.path());  // the opening lines, so that the lines below make one batch
    logging_test::holdQueue(*queue);
    for (int i = 0; i < 12; ++i) logger->info("line " + std::to_string(i) + " " + std::string(200, 'x'));
    queue->resume();
    ASSERT_TRUE(held.awaitEntered());
    d->logQueue = nullptr;
    std::promise<std::string> atReturn;
    std::atomic<pid_t> lateThread = 0;
    std::thread late([&] {
        lateThread = ::gettid();
        logger->info("logged while the completion runs");
        atReturn.set_value(readFile(dir / "app.log"));
    });
    auto returned = atReturn.get_future();
    auto hasReturned = [&returned] { return returned.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The call returns, or its thread waits (for the turn the drain keeps through the completion).
    EXPECT_TRUE(awaitTrue([&] { return hasReturned() || (lateThread != 0 && sleeps(lateThread)); }));
    const bool returnedWhileHeld = hasReturned();
    const auto whileHeld = readFile(dir / "app.log");
    held.release();
    late.join();
    const auto text = returned.get();
    EXPECT_FALSE(returnedWhileHeld) << "the line did not wait for the completion";
    EXPECT_EQ(whileHeld.find("line 11 "), std::string::npos) << "the rest of the batch came before the completion";
    EXPECT_NE(text.find("logged while the completion runs"), std::string::npos) << text;
    EXPECT_NE(text.find("line 11 "), std::string::npos) << "the rest of the batch comes first:\n" << text;
    EXPECT_LT(text.find("line 11 "), text.find("logged while the completion runs")) << text;
    drain(*d, dir.path());
}

TEST(Rotation, AQueueGivenWhileLinesWaitLosesNoLineWhenTheDrainLetsGoForACompletion) {
    // The turn queued on the old queue before the change queues its next turn on the new
    // one, then lets go of the writing mid-batch for a rotation's completion. The new queue's
    // turn waits for it, with lines waiting: every line still reaches the files once and in
    // order, the rest of the paused batch before the lines after it.
    HeldRotation rotation(2000);
    auto& [dir, logged, d, first, second, held] = rotation;
    auto logLines = [&](int from, int to) {
        for (int i = from; i < to; ++i) logged.logger->info("line " + std::to_string(i) + " " + std::string(200, 'x'));
    };
    held.hold(2);
    logging_test::holdQueue(*first);
    logLines(0, 12);  // one rotation, held: the next turn is queued on the first queue
    first->resume();
    ASSERT_TRUE(held.awaitEntered());
    logLines(12, 52);  // several rotations' worth, for the next turn
    d->logQueue = second;
    held.release();
    // That turn queued the next on the second queue and is held at its first rotation. The
    // second queue's turn waits for it, so a block queued there after a line finds it.
    ASSERT_TRUE(held.awaitEntered());
    logLines(52, 62);
    std::promise<std::vector<int>> seenByABlockAfterTheLines;
    second->async([&] { seenByABlockAfterTheLines.set_value(lineNumbersInOrder(dir.path())); });
    held.release();
    const auto seen = seenByABlockAfterTheLines.get_future().get();
    drain(*d, dir.path());
    std::vector<int> expected(62);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lineNumbersInOrder(dir.path()), expected);
}

TEST(Rotation, ABlockQueuedAfterALineFindsItWhileTheDrainRunsAHeldCompletion) {
    // The writer of a 1 MiB destination is held in a rotation's completion, with the rest of its
    // batch to write. A line logged then, and after it a block on the log queue, finds the line
    // in the files when the block runs: when a thread logged past the bound on waiting lines
    // while the queue was held (it writes the lines itself in place of the drain, and so holds
    // the turn through the completion it runs on its own thread: the queue's next turn waits
    // for it), and when a new queue was given during the completion of the drain (the block
    // goes on the new queue). The completions never overlap.
    enum class Meanwhile { aThreadPassedTheBound, aNewQueueIsGiven };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        int lines;  // of about 107 characters: past the bound of 4 MiB waiting, or past 1 MiB
    };
    const Case cases[] = {
        {"a thread logged past the bound while the queue was held", Meanwhile::aThreadPassedTheBound, 48000},
        {"a new queue is given while the completion runs", Meanwhile::aNewQueueIsGiven, 12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRotation rotation(1 << 20);
        auto& [dir, witnessed, d, queue, second, held] = rotation;
        const auto& logger = witnessed.logger;
        held.hold(1);
        logging_test::holdQueue(*queue);
        std::atomic<int> linesLogged = 0;
        std::atomic<pid_t> loggingThread = 0;
        std::thread logging([&] {
            loggingThread = ::gettid();
            for (int i = 0; i < c.lines; ++i) {
                logger->info("line " + std::to_string(i) + " " + std::string(95, 'x'));
                ++linesLogged;
            }
        });
        if (c.meanwhile == Meanwhile::aThreadPassedTheBound) {
            // Some 38,000 lines stay below the bound; the thread stops at a later one, in the
            // completion of a rotation it wrote itself.
            EXPECT_TRUE(awaitTrue([&] { return linesLogged >= 38000 && sleeps(loggingThread); }));
        } else {
            logging.join();
        }
        queue->resume();
        EXPECT_TRUE(held.awaitEntered());
        if (c.meanwhile == Meanwhile::aThreadPassedTheBound) {
            EXPECT_TRUE(held.heldOn(nullptr)) << "not on the logging thread";
        }
        const auto blockQueue = c.meanwhile == Meanwhile::aNewQueueIsGiven ? second : queue;
        if (c.meanwhile == Meanwhile::aNewQueueIsGiven) d->logQueue = second;
        // The block's queue is held while the line and the block are queued, so that the block
        // runs on the thread that held it, right after it (unless a turn of the drain comes first).
        struct Probe {
            platform::DispatchSemaphore letGo{0};
            std::atomic<pid_t> thread = 0;
            std::atomic<bool> done = false, ran = false, found = false;
        };
        auto probe = std::make_shared<Probe>();
        blockQueue->async([probe] {
            probe->thread = ::gettid();
            probe->letGo.wait();
            probe->done = true;
        });
        logger->info("logged while the completion runs");
        blockQueue->async([probe, path = dir.path()] {
            probe->found = filesHold(path, "> logged while the completion runs\n");
            probe->ran = true;
        });
        probe->letGo.signal();
        // The completion is let go once the block has run, or once it cannot run before: the
        // completion holds the block's queue, or that queue's thread waits (for the drain that
        // runs the completion, or for the turn the logging thread holds through it) before it
        // reaches the block.
        if (c.meanwhile == Meanwhile::aNewQueueIsGiven && !held.heldOn(blockQueue)) {
            EXPECT_TRUE(awaitTrue([&] { return probe->ran || (probe->done && sleeps(probe->thread)); }));
        }
        held.release();
        EXPECT_TRUE(awaitTrue([&] { return probe->ran.load(); }));
        EXPECT_TRUE(probe->found);
        if (logging.joinable()) logging.join();
        drain(*d, dir.path());
        std::vector<int> expected(c.lines);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(lineNumbersInOrder(dir.path()), expected);
        EXPECT_EQ(held.mostRunningAtOnce(), 1);
    }
}

// Logs each line it formats into another logger: writing the line leaves work for when the
// writing is let go, as a rotation does.
class EchoFormatter : public LogFormatterProtocol {
public:
    explicit EchoFormatter(ScribePtr other) : other_(std::move(other)) {}
    std::string format(LogDetails& details, std::string& message) override {
        other_->info("echo " + details.message);
        return message;
    }
    std::string debugDescription() const override { return "EchoFormatter"; }

private:
    ScribePtr other_;
};

TEST(Rotation, AFlushInsideACompletionWithoutAQueueCompletesBeforeItReturns) {
    // Without a queue a flush runs its completion, once, before it returns, also inside a
    // rotation's completion: when the line that rotated was logged without a queue, and when
    // the thread that logged once the queue was taken away writes the waiting lines (the flush
    // writes the rest of them as part of the completion's work, so they start no rotation of
    // their own), also when each of those lines leaves work for after the writing (its
    // formatter logs elsewhere).
    struct Case {
        const char* name;
        bool linesWait;
        bool echo;
    };
    const Case cases[] = {
        {"never a queue", false, false},
        {"the waiting lines written once the queue was taken away", true, false},
        {"the same, each line echoed into another logger", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto logger = Logger::create("l", false);
        auto d = SteppingDestination::make(dir / "app.log", 2000, 255, false);
        bare(*d);
        auto queue = platform::DispatchQueue::create("rotation-test", platform::DispatchQoS::background);
        if (c.linesWait) d->logQueue = queue;
        auto echoes = Logger::create("echoes", false);
        echoes->add(FileDestination::create(nullptr, (dir / "echoes.txt").string(), "echoes"));
        if (c.echo) d->setFormatters(FormatterList{{std::make_shared<EchoFormatter>(echoes)}});
        logger->add(d);
        drain(*d, dir.path());
        std::mutex seenMutex;
        std::vector<bool> completedBeforeReturn;
        auto flushesCompleted = std::make_shared<std::atomic<int>>(0);
        d->autoRotationCompletion = [&seenMutex, &completedBeforeReturn, flushesCompleted, d = d.get()](bool) {
            auto completed = std::make_shared<std::atomic<bool>>(false);
            d->flush([completed, flushesCompleted] {
                *completed = true;
                ++*flushesCompleted;
            });
            std::lock_guard lock(seenMutex);
            completedBeforeReturn.push_back(*completed);
        };
        if (c.linesWait) logging_test::holdQueue(*queue);
        for (int i = 0; i < 30; ++i) logger->info("line " + std::to_string(i) + " " + std::string(230, 'x'));
        if (c.linesWait) {
            d->logQueue = nullptr;
            logger->info("next");
            queue->resume();
            queue->sync([] {});
        }
        drain(*d, dir.path());
        std::vector<int> expected(30);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(lineNumbersInOrder(dir.path()), expected);
        std::lock_guard lock(seenMutex);
        EXPECT_GE(completedBeforeReturn.size(), 1u) << "7,000 characters of the caller's lines, 2,000 a file";
        EXPECT_EQ(std::count(completedBeforeReturn.begin(), completedBeforeReturn.end(), false), 0);
        EXPECT_EQ(static_cast<std::size_t>(flushesCompleted->load()), completedBeforeReturn.size());
    }
}

// A destination with a queue whose opening lines rotate it, and whose adding stops as it
// gains its owner until that rotation, on its queue, has looked at its owner's list: an
// adding thread that the machine leaves without a processor once the file is open.
class AddedWhileItsOpeningRotatesIt : public AutoRotatingFileDestination {
public:
    AddedWhileItsOpeningRotatesIt(const ScribePtr& owner, const FileLocation& file, std::string identifier, bool append,
                                  std::optional<std::string> marker,
                                  std::optional<platform::Value::Dictionary> attributes)
        : AutoRotatingFileDestination(owner, file, std::move(identifier), append, std::move(marker),
                                      std::move(attributes)) {}

    static std::shared_ptr<AddedWhileItsOpeningRotatesIt> make(const std::filesystem::path& path) {
        auto d = createAs<AddedWhileItsOpeningRotatesIt>(nullptr, path.string(), "added", true, std::nullopt,
                                                         std::nullopt, 10, 0, nullptr, 5);
        d->logQueue = platform::DispatchQueue::create("test-added-while-its-opening-rotates-it");
        return d;
    }
    void setOwner(const ScribePtr& owner) override {
        AutoRotatingFileDestination::setOwner(owner);
        if (owner && rotated_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the opening lines never rotated the file";
        }
    }
    // Tags the first archive after noting whether its owner listed it then.
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        if (!looked_.exchange(true)) {
            const auto owner = this->owner();
            listedWhenRotating = owner && owner->destination(identifier()) != nullptr;
            rotatedWhenLooked_.set_value();
        }
        AutoRotatingFileDestination::writeExtendedAttribute(url, value, name);
    }
    mutable std::atomic<bool> listedWhenRotating = false;

private:
    mutable std::atomic<bool> looked_ = false;
    mutable std::promise<void> rotatedWhenLooked_;
    std::future<void> rotated_ = rotatedWhenLooked_.get_future();
};

TEST(Rotation, TheRotationADestinationsOpeningLinesCauseFindsItInItsOwnersList) {
    // However late the adding thread goes on after opening the file, the rotation that the
    // opening lines cause on the queue finds the destination listed, and so its "Rotated
    // file" line lands in its own file, as it does when the thread goes on at once.
    TempDir dir;
    auto logger = Logger::create("l", false);
    auto d = AddedWhileItsOpeningRotatesIt::make(dir / "added.log");
    EXPECT_TRUE(logger->add(d));
    drain(*d, dir.path());
    EXPECT_TRUE(d->listedWhenRotating);
    const auto all = allText(dir.path());
    EXPECT_NE(all.find("> Rotated file " + (dir / "added.log").string() + " to "), std::string::npos) << all;
    logger->remove(d);
}

// A destination with a queue whose opening lines rotate it, and whose rotation holds, once
// the file is moved, until the thread adding it has either returned from `add` or waits in
// it: a rotation that takes longer than the adding thread needs to go on.
class SlowlyRotatedAsItIsAdded : public AutoRotatingFileDestination {
public:
    static std::shared_ptr<SlowlyRotatedAsItIsAdded> make(const std::filesystem::path& path) {
        auto d = createAs<SlowlyRotatedAsItIsAdded>(nullptr, path.string(), "slowly-rotated", true, std::nullopt,
                                                    std::nullopt, 10, 0, nullptr, 5);
        d->logQueue = platform::DispatchQueue::create("test-slowly-rotated-as-it-is-added");
        return d;
    }
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        if (!held_.exchange(true)) awaitTrue([this] { return addReturned.load() || sleeps(adder_); });
        AutoRotatingFileDestination::writeExtendedAttribute(url, value, name);
    }
    std::atomic<bool> addReturned = false;

protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;

private:
    const pid_t adder_ = ::gettid();
    mutable std::atomic<bool> held_ = false;
};

TEST(Rotation, AddReturnsOnceTheRotationTheOpeningLinesCauseHasRunAndToldTheOthers) {
    // By the time `add` returns, the rotation that the destination's opening lines cause on
    // its queue has run, however slow: its "Rotated file" line is in the destination's files
    // and the other destinations were told. So the next `add` changes the list under no work
    // of the first (the thread tool sees it, when the second `add` grows the list).
    TempDir dir;
    WitnessedLogger logged;
    auto d = SlowlyRotatedAsItIsAdded::make(dir / "added.log");
    EXPECT_TRUE(logged.logger->add(d));
    const auto files = allText(dir.path());
    const auto told = logged.witness->unexpectedLogMessages;
    d->addReturned = true;
    auto second = FileDestination::create(nullptr, (dir / "second.log").string(), "second");
    EXPECT_TRUE(logged.logger->add(second));

    const auto rotated = "Rotated file " + (dir / "added.log").string() + " to ";
    EXPECT_NE(files.find("> " + rotated), std::string::npos) << files;
    EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                            [&](const std::string& line) { return line.find(rotated) != std::string::npos; }));
    drain(*d, dir.path());
    logged.logger->remove(second);
    logged.logger->remove(d);
}
