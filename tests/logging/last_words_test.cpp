// A fatal error on a queued file destination: every line logged before it reaches the file,
// with the message that ended the process, whichever thread ends it and wherever the lines
// stood (the child program, logging_child.cpp, ends itself).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/logging/LoggingChild.h"
#include "tests/support/TempDir.h"

namespace {

using logging_test::runLoggingChild;
using testing_support::TempDir;

// Under a sanitizer every step is several times slower, and the last words' 200 ms can run
// out before the last waiting line: the lines written are then the first ones, each once,
// and the message follows them. The plain build checks that every line is written.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlowedBySanitizer = true;
#else
constexpr bool kSlowedBySanitizer = false;
#endif

TEST(FileDestination, EveryLineLoggedBeforeAFatalErrorIsInTheFileWithTheFatalMessage) {
    struct Case {
        const char* which;
        const char* message;
    };
    const Case cases[] = {
        {"ordinary", "the logging thread ends it all"},
        {"suspended", "the logging thread ends it all"},
        {"on-queue", "a block on the log queue ends it all"},
        {"in-drain", "a filter met the line that ends it all"},
        {"rotating", "the logging thread ends it all"},
        {"in-rotation", "the rotation ends it all"},
        {"escaped", "an exception nobody caught"},
        {"closed-in-last-words", "the logging thread ends it all"},
        {"drain-in-last-words", "the logging thread ends it all"},
        {"failing-preparation", "the logging thread ends it all"},
        {"failing-putting-out", "the logging thread ends it all"},
        // A thread that logs while it holds a lock their formatter takes.
        {"lock-in-last-words", "the logging thread ends it all"},
        // A flush asked by the drain, which gives way to them mid-batch: its completion
        // never runs ahead of the lines the last words write.
        {"flush-in-last-words", "the logging thread ends it all"},
    };
    for (const auto& c : cases) {
        for (const int count : {1, 100}) {
            SCOPED_TRACE(std::string(c.which) + ", " + std::to_string(count) + " lines");
            TempDir dir;
            const auto status = runLoggingChild(c.which, count, dir / "a.log");
            ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
            EXPECT_EQ(WTERMSIG(*status), SIGABRT);
            std::vector<int> seen(count, 0);
            bool messageSeen = false;
            int linesAfterTheMessage = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                std::ifstream in(entry.path());
                bool messageInThisFile = false;
                for (std::string line; std::getline(in, line);) {
                    if (line.find(c.message) != std::string::npos) messageSeen = messageInThisFile = true;
                    const auto at = line.find("> line ");
                    if (at == std::string::npos) continue;
                    ++seen[std::stoi(line.substr(at + 7))];
                    linesAfterTheMessage += messageInThisFile;
                }
            }
            const auto written = std::count(seen.begin(), seen.end(), 1);
            if (kSlowedBySanitizer) {
                const auto once = [](int times) { return times == 1; };
                const auto never = [](int times) { return times == 0; };
                EXPECT_TRUE(std::all_of(seen.begin(), seen.begin() + written, once) &&
                            std::all_of(seen.begin() + written, seen.end(), never))
                    << written << " written";
            } else {
                EXPECT_EQ(written, count);
            }
            EXPECT_TRUE(messageSeen);
            EXPECT_EQ(linesAfterTheMessage, 0);  // every line was logged before the fatal error
            EXPECT_FALSE(std::filesystem::exists(dir / "early.txt"))
                << "a flush completed before its lines were written";
        }
    }
}

// Another thread asks to log a line for every line the last words write, holding another
// destination's writing (its formatter) or nothing. Its calls hand the lines over and
// return: the last words write what was handed over before them, the message at once, then
// one take of what came before it was out, and stop there rather than chase the stream
// while the process's time runs out.
TEST(FileDestination, TheLastWordsWriteTheMessageAheadOfLinesHandedOverMeanwhileAndStopOneTakeAfterIt) {
    struct Case {
        bool holdingNothing;
        int count;
    };
    // Each line the last words write waits for the other thread's call (up to 5 ms). One
    // line logged before: every wait is a wake-up, which a loaded machine makes slow.
    for (const auto [holdingNothing, count] : {Case{false, 1}, Case{true, 1}}) {
        SCOPED_TRACE(std::to_string(count) + " lines" + (holdingNothing ? ", from a thread holding nothing" : ""));
        TempDir dir;
        const auto status =
            runLoggingChild(holdingNothing ? "waiting-in-last-words" : "streaming-in-last-words", count, dir / "a.log");
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
        std::ifstream in(dir / "a.log");
        int linesBeforeTheMessage = 0, logged = 0, streamed = 0, streamedBeforeTheMessage = 0;
        bool messageSeen = false;
        for (std::string line; std::getline(in, line);) {
            if (line.find("the logging thread ends it all") != std::string::npos) messageSeen = true;
            if (line.find("> line ") != std::string::npos) ++logged;
            const bool stream = line.find("> stream ") != std::string::npos;
            streamed += stream;
            if (!messageSeen) {
                ++linesBeforeTheMessage;
                streamedBeforeTheMessage += stream;
            }
        }
        EXPECT_TRUE(messageSeen);
        EXPECT_EQ(logged, count);
        EXPECT_EQ(streamedBeforeTheMessage, 0);
        // Each line written up to the message handed one over: the take after it holds
        // those, and a second take would hold as many again.
        EXPECT_GE(streamed, 1);
        EXPECT_LE(streamed, linesBeforeTheMessage + 1);
    }
}

// A thread writes what waits itself (past the bound, the queue suspended, at 200 µs a line;
// or after the queue was taken away, in place of the drain, at 6 ms a line): it gives way to
// the last words at its next line, leaving them the rest of its batch. Or no thread writes,
// and the last words find 6,000 lines of 200 µs waiting. They write them in order, all of
// them when their own lines are quick, else while their time allows, then the message,
// formatted as any line, last.
TEST(FileDestination, TheLastWordsTakeTheWritingFromASlowWriterAndKeepTimeForTheMessage) {
    struct Case {
        const char* which;
        int count;
        bool everyLine;  // else every line is slow, and the time runs out before the last
    };
    const Case cases[] = {
        {"slow-past-the-bound", 5000, false},  // 5 MiB: past the bound
        {"slow-writer-taken-away", 500, true},
        {"slow-waiting", 6000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        TempDir dir;
        const auto status = runLoggingChild(c.which, c.count, dir / "a.log");
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
        EXPECT_EQ(WTERMSIG(*status), SIGABRT);
        std::ifstream in(dir / "a.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        EXPECT_NE(last.find("the logging thread ends it all"), std::string::npos) << last;
        // The message goes through the formatter and keeps the destination's layout.
        EXPECT_EQ(last.rfind("[formatted] ", 0), 0u) << last;
        EXPECT_NE(last.find(" [Severe] "), std::string::npos) << last;
        EXPECT_NE(last.find("logging_child.cpp"), std::string::npos) << last;
        // Lines 0, 1, 2 ... each once and in order, up to where the time ran out.
        int next = 0;
        for (const auto& line : lines) {
            const auto at = line.find("> line ");
            if (at == std::string::npos) continue;
            EXPECT_EQ(std::stoi(line.substr(at + 7)), next) << line;
            ++next;
        }
        if (c.everyLine) {
            if (!kSlowedBySanitizer) {
                EXPECT_EQ(next, c.count);
            }
        } else {
            EXPECT_GT(next, 0);
            EXPECT_LT(next, c.count);  // 200 µs a line: the time ran out
        }
    }
}

// While the last words run, a log call from a thread that holds nothing pauses 1 ms before
// it hands its line over and returns, so that a stream leaves them the processor: 10 calls
// take 10 ms at least, and the last words, whose formatter waits for that thread, still
// write the message.
TEST(FileDestination, ALogCallPausesWhileTheLastWordsRun) {
    TempDir dir;
    const auto status = runLoggingChild("lock-in-last-words", 1, dir / "a.log");
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
    long micros = -1;
    std::ifstream(dir / "pause.txt") >> micros;
    EXPECT_GE(micros, 10000);
    std::ifstream in(dir / "a.log");
    bool messageSeen = false;
    for (std::string line; std::getline(in, line);) {
        messageSeen = messageSeen || line.find("the logging thread ends it all") != std::string::npos;
    }
    EXPECT_TRUE(messageSeen);
}

TEST(FileDestination, AFatalErrorEndsTheProcessEvenWithoutMemoryForTheLastWords) {
    TempDir dir;
    const auto status = runLoggingChild("no-memory", 10, dir / "a.log");
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

}  // namespace
