// A fatal error on a queued file destination: every line logged before it reaches the file,
// with the message that ended the process, whichever thread ends it and wherever the lines
// stood (the child program, logging_child.cpp, ends itself). The last words have 200 ms of
// the wall clock: the child tells how much of it the machine gave them, and a run that lost
// a line or the message for want of it is run again (checkTimedRuns).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/logging/LoggingChild.h"
#include "tests/support/TempDir.h"

namespace {

using logging_test::runLoggingChild;
using testing_support::TempDir;

// What the machine gave the child's last words, from the records the child writes every 5 ms
// of them (LastWordsChild.h): how long after they began the last record came, and how long
// the child's threads had waited, runnable, for a processor by then.
struct MachineTime {
    long lastRecordMicros = -1;  // -1: no record came
    long waitedMicros = 0;

    // How much of their time the machine plainly took: what the threads waited, runnable, for
    // a processor, and the time after the last record past the recorder's 5 ms period (it
    // could not run then either); all of it when no record came.
    long takenMicros() const {
        if (lastRecordMicros < 0) return 200'000;
        return waitedMicros + std::max(0L, 195'000 - lastRecordMicros);
    }
    // They had their time unless the machine took 50 ms or more of it (as long as the logger
    // keeps for the message).
    bool hadTheirTime() const { return takenMicros() < 50'000; }

    std::string describe() const {
        if (lastRecordMicros < 0) return "no record of the last words came";
        return "last record " + std::to_string(lastRecordMicros / 1000) + " ms into the last words, the threads " +
               "having waited " + std::to_string(waitedMicros / 1000) + " ms for a processor by then";
    }
};

MachineTime readMachineTime(int records) {
    MachineTime time;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(records, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    std::istringstream lines(text);
    for (long since, waited; lines >> since >> waited;) time = {since, waited};
    return time;
}

// One run of the child, and the checks the machine's time cut in it.
struct TimedRun {
    std::optional<int> status;
    MachineTime machine;
    std::vector<std::string> cut;

    // Whether what a check expects `holds`. In a run that had its time that is the answer,
    // the check failing as any other; in a run the machine gave too little, a check it cut
    // (every line written, the message) is noted instead, so that the child runs again.
    bool inTime(bool holds, const std::string& what) {
        if (holds || machine.hadTheirTime()) return holds;
        cut.push_back(what);
        return true;
    }
};

TimedRun runTimedChild(const std::string& which, int count, const std::filesystem::path& file) {
    int records[2];
    if (::pipe2(records, O_CLOEXEC) != 0) return {};
    const pid_t child = logging_test::startLoggingChild(which, count, file, -1, -1, "logging_child", records[1]);
    ::close(records[1]);
    TimedRun run;
    run.status = logging_test::waitForLoggingChild(child);
    run.machine = readMachineTime(records[0]);
    ::close(records[0]);
    return run;
}

// Runs the child for `which` in a fresh folder and `check`s what it left there. A run whose
// last words the machine plainly gave too little time, and which lost what only that time
// loses, is run again, up to five runs in all, saying so on the test's output; the last
// such run fails. A run that had its time fails at once, and so does any run whose file
// shows what no lack of time explains (a line twice, out of order or after the message).
template <class Check>
void checkTimedRuns(const std::string& which, int count, Check check) {
    constexpr int kRuns = 5;
    for (int attempt = 1; attempt <= kRuns; ++attempt) {
        TempDir dir;
        TimedRun run = runTimedChild(which, count, dir / "a.log");
        const auto* result = testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failuresBefore = result->total_part_count();
        {
            SCOPED_TRACE(run.machine.describe());
            check(run, dir);
        }
        if (run.cut.empty() || result->total_part_count() > failuresBefore) return;
        std::string cut;
        for (const auto& what : run.cut) cut += (cut.empty() ? "" : ", ") + what;
        const std::string said = which + ", " + std::to_string(count) + " lines, run " + std::to_string(attempt) +
                                 ": the machine gave the last words too little time (" + run.machine.describe() +
                                 "), and lost " + cut;
        if (attempt == kRuns) {
            ADD_FAILURE() << said << "; in each of " << kRuns << " runs";
        } else {
            std::cout << "[ AGAIN    ] " << said << "; running the child again" << std::endl;
        }
    }
}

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
            checkTimedRuns(c.which, count, [&](TimedRun& run, const TempDir& dir) {
                ASSERT_TRUE(run.status && WIFSIGNALED(*run.status)) << run.status.value_or(-1);
                EXPECT_EQ(WTERMSIG(*run.status), SIGABRT);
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
                // The lines written are the first ones, each once: time that runs out cuts only
                // the last ones (under a sanitizer, which slows every step, it may; the plain
                // build has the time for all).
                const auto written = std::count(seen.begin(), seen.end(), 1);
                const auto once = [](int times) { return times == 1; };
                const auto never = [](int times) { return times == 0; };
                EXPECT_TRUE(std::all_of(seen.begin(), seen.begin() + written, once) &&
                            std::all_of(seen.begin() + written, seen.end(), never))
                    << written << " written";
                if (!kSlowedBySanitizer) {
                    EXPECT_TRUE(run.inTime(written == count, "the last lines"))
                        << written << " of " << count << " written";
                }
                EXPECT_TRUE(run.inTime(messageSeen, "the message"));
                EXPECT_EQ(linesAfterTheMessage, 0);  // every line was logged before the fatal error
                EXPECT_FALSE(std::filesystem::exists(dir / "early.txt"))
                    << "a flush completed before its lines were written";
            });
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
        const char* which = holdingNothing ? "waiting-in-last-words" : "streaming-in-last-words";
        checkTimedRuns(which, count, [count = count](TimedRun& run, const TempDir& dir) {
            ASSERT_TRUE(run.status && WIFSIGNALED(*run.status)) << run.status.value_or(-1);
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
            EXPECT_TRUE(run.inTime(messageSeen, "the message"));
            EXPECT_LE(logged, count);
            EXPECT_TRUE(run.inTime(logged == count, "the logged line")) << logged;
            EXPECT_EQ(streamedBeforeTheMessage, 0);
            // Each line written up to the message handed one over: the take after it holds
            // those, and a second take would hold as many again.
            EXPECT_TRUE(run.inTime(streamed >= 1, "the take after the message")) << streamed;
            EXPECT_LE(streamed, linesBeforeTheMessage + 1);
        });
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
        checkTimedRuns(c.which, c.count, [&c](TimedRun& run, const TempDir& dir) {
            ASSERT_TRUE(run.status && WIFSIGNALED(*run.status)) << run.status.value_or(-1);
            EXPECT_EQ(WTERMSIG(*run.status), SIGABRT);
            std::ifstream in(dir / "a.log");
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            const auto message = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("the logging thread ends it all") != std::string::npos;
            });
            EXPECT_TRUE(run.inTime(message != lines.end(), "the message"));
            if (message != lines.end()) {
                EXPECT_TRUE(message + 1 == lines.end()) << "after the message: " << lines.back();
                // The message goes through the formatter and keeps the destination's layout.
                EXPECT_EQ(message->rfind("[formatted] ", 0), 0u) << *message;
                EXPECT_NE(message->find(" [Severe] "), std::string::npos) << *message;
                EXPECT_NE(message->find("logging_child.cpp"), std::string::npos) << *message;
            }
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
                    EXPECT_TRUE(run.inTime(next == c.count, "the last lines")) << next << " of " << c.count;
                }
            } else {
                EXPECT_TRUE(run.inTime(next > 0, "every line")) << next;
                EXPECT_LT(next, c.count);  // 200 µs a line: the time ran out
            }
        });
    }
}

// While the last words run, a log call from a thread that holds nothing pauses 1 ms before
// it hands its line over and returns, so that a stream leaves them the processor: 10 calls
// take 10 ms at least, and the last words, whose formatter waits for that thread, still
// write the message.
TEST(FileDestination, ALogCallPausesWhileTheLastWordsRun) {
    checkTimedRuns("lock-in-last-words", 1, [](TimedRun& run, const TempDir& dir) {
        ASSERT_TRUE(run.status && WIFSIGNALED(*run.status)) << run.status.value_or(-1);
        long micros = -1;
        std::ifstream(dir / "pause.txt") >> micros;
        EXPECT_TRUE(run.inTime(micros >= 0, "the timed calls"));
        if (micros >= 0) {
            EXPECT_GE(micros, 10000);
        }
        std::ifstream in(dir / "a.log");
        bool messageSeen = false;
        for (std::string line; std::getline(in, line);) {
            messageSeen = messageSeen || line.find("the logging thread ends it all") != std::string::npos;
        }
        EXPECT_TRUE(run.inTime(messageSeen, "the message"));
    });
}

TEST(FileDestination, AFatalErrorEndsTheProcessEvenWithoutMemoryForTheLastWords) {
    TempDir dir;
    const auto status = runLoggingChild("no-memory", 10, dir / "a.log");
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

}  // namespace
