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
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);) {
                    if (line.find(c.message) != std::string::npos) messageSeen = true;
                    const auto at = line.find("> line ");
                    if (at != std::string::npos) ++seen[std::stoi(line.substr(at + 7))];
                }
            }
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), count);
            EXPECT_TRUE(messageSeen);
        }
    }
}

// Another thread hands a line over for every line the last words write: they write what was
// handed over before them, the message at once, then one take of what came before it was
// out, and stop there rather than chase the stream while the process's time runs out.
TEST(FileDestination, TheLastWordsWriteTheMessageAheadOfLinesHandedOverMeanwhileAndStopOneTakeAfterIt) {
    for (const int count : {1, 10}) {
        SCOPED_TRACE(std::to_string(count) + " lines");
        TempDir dir;
        const auto status = runLoggingChild("streaming-in-last-words", count, dir / "a.log");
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

TEST(FileDestination, AFatalErrorEndsTheProcessEvenWithoutMemoryForTheLastWords) {
    TempDir dir;
    const auto status = runLoggingChild("no-memory", 10, dir / "a.log");
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

}  // namespace
