// The crash monitor and the unsent-event cache, in a real process: a crash or a
// monitored signal leaves StoredLogs.plist behind, a normal quit with the collector
// down does too, and the next run sends what the file held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "TallockSDK/Event.h"
#include "collector.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace {

namespace fs = std::filesystem;

struct ProbeRun {
    int status = 0;
    std::string output;
};

class Probe : public ::testing::Test {
protected:
    // Starts the probe with HOME in the temporary folder; `onLine` sees each output line.
    ProbeRun run(const std::vector<std::string>& args,
                 const std::function<void(pid_t, const std::string&)>& onLine = {}) {
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("HOME", home.path().c_str(), 1);
            ::unsetenv("XDG_DOCUMENTS_DIR");
            std::vector<char*> argv{const_cast<char*>(TALLOCK_PROBE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TALLOCK_PROBE, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ProbeRun result;
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1) {
            result.output += c;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (onLine) onLine(pid, line);
            line.clear();
        }
        ::close(out[0]);
        ::waitpid(pid, &result.status, 0);
        return result;
    }

    fs::path cacheFile() const { return home / "Documents/StoredLogs.plist"; }

    // The cache file read back with an independent property-list reader: the event
    // names of each batch, e.g. [["a", "b"], ["c"]].
    std::string cachedNames() {
        int status = 0;
        std::string script = "import plistlib, json, sys\n"
                             "root = plistlib.load(open(sys.argv[1], 'rb'))\n"
                             "print(json.dumps([[e['event'] for e in json.loads(b)] for b in root]))\n";
        std::string out =
            testing_support::runCommand("python3 -c \"" + script + "\" '" + cacheFile().string() + "'", &status);
        EXPECT_EQ(status, 0);
        return out.substr(0, out.find_last_not_of('\n') + 1);
    }

    // Batches received by the collector, as event-name lists in arrival order.
    std::vector<std::string> batchesReceived(tallock_test::Collector& collector) {
        std::vector<std::string> out;
        for (const auto& r : collector.received()) out.push_back(r.body);
        return out;
    }

    // The batches that a launch against a good collector delivers: its own ("fresh"), then
    // the cached ones.
    std::vector<std::string> nextLaunchDelivers() {
        tallock_test::Collector good;
        ProbeRun next = run({"send", good.url()});
        EXPECT_TRUE(WIFEXITED(next.status) && WEXITSTATUS(next.status) == 0) << next.status;
        return batchesReceived(good);
    }

    testing_support::TempDir home;
};

bool killedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

std::size_t countContaining(const std::vector<std::string>& bodies, const std::string& name) {
    std::size_t count = 0;
    for (const auto& b : bodies)
        if (b.find("\"" + name + "\"") != std::string::npos) ++count;
    return count;
}

bool contains(const std::vector<std::string>& bodies, const std::string& name) {
    return countContaining(bodies, name) > 0;
}

TEST_F(Probe, CrashStoresFailedAndBufferedBatchesAndTheNextRunSendsThem) {
    struct Case {
        const char* how;
        int failed, buffered;
        const char* stored;  // nullptr: no file
    };
    const Case cases[] = {
        {"segv", 2, 1, R"([["f0a", "f0b"], ["f1a", "f1b"], ["buffered"]])"},
        {"usr1", 0, 1, R"([["buffered"]])"},
        {"throw", 1, 0, R"([["f0a", "f0b"]])"},
        {"segv", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how + std::string(" ") + std::to_string(c.failed) + "/" + std::to_string(c.buffered));
        ProbeRun crashed =
            run({"crash", c.how, std::to_string(c.failed), std::to_string(c.buffered), tallock_test::deadURL()},
                [](pid_t pid, const std::string& line) {
                    if (line == "ready") ::kill(pid, SIGUSR1);
                });
        EXPECT_TRUE(killedBy(crashed.status, SIGKILL)) << crashed.status;
        if (!c.stored) {
            EXPECT_FALSE(fs::exists(cacheFile()));
            continue;
        }
        ASSERT_TRUE(fs::exists(cacheFile()));
        EXPECT_EQ(cachedNames(), c.stored);

        tallock_test::Collector collector;
        ProbeRun next = run({"send", collector.url()});
        ASSERT_TRUE(WIFEXITED(next.status)) << next.status;
        EXPECT_EQ(WEXITSTATUS(next.status), 0);
        auto bodies = batchesReceived(collector);
        EXPECT_EQ(bodies.size(), static_cast<std::size_t>(1 + c.failed + (c.buffered ? 1 : 0)));
        EXPECT_TRUE(contains(bodies, "fresh"));
        EXPECT_FALSE(contains(bodies, "dropped"));  // tracked before set-up
        EXPECT_EQ(contains(bodies, "buffered"), c.buffered > 0);
        EXPECT_EQ(contains(bodies, "f0a"), c.failed > 0);
        EXPECT_FALSE(fs::exists(cacheFile()));
    }
}

TEST_F(Probe, NormalQuitWithTheCollectorDownKeepsTheBatches) {
    ProbeRun quit = run({"quit", tallock_test::deadURL()});
    ASSERT_TRUE(WIFEXITED(quit.status)) << quit.status;
    EXPECT_EQ(WEXITSTATUS(quit.status), 0);
    ASSERT_TRUE(fs::exists(cacheFile()));
    EXPECT_EQ(cachedNames(), R"([["q1", "q2"], ["q3"]])");

    tallock_test::Collector collector;
    ProbeRun next = run({"send", collector.url()});
    EXPECT_EQ(WEXITSTATUS(next.status), 0);
    auto bodies = batchesReceived(collector);
    EXPECT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(contains(bodies, "q1") && contains(bodies, "q3") && contains(bodies, "fresh"));
    // Everything was delivered, so nothing is left for a third run.
    EXPECT_FALSE(fs::exists(cacheFile()));
}

// A batch the file kept at a flush and delivered later is not left in the file for the
// next run to send again, whichever way the process quits.
TEST_F(Probe, QuitAfterTheCollectorCameBackLeavesNoCacheFile) {
    for (const char* how : {"flush", "store"}) {
        SCOPED_TRACE(how);
        fs::remove(cacheFile());
        tallock_test::Collector collector;
        ProbeRun quit = run({"recover", tallock_test::deadURL(), collector.url(), how});
        ASSERT_TRUE(WIFEXITED(quit.status)) << quit.status;
        EXPECT_EQ(WEXITSTATUS(quit.status), 0);
        EXPECT_TRUE(contains(batchesReceived(collector), "r1"));
        EXPECT_FALSE(fs::exists(cacheFile()));
    }
}

// A batch the file kept and that is out again, its collector slow to answer, stays in the
// file when a flush ends, be it a flush of nothing or one whose own batch fails at once: the
// process killed outright then, the next launch delivers it, once.
TEST_F(Probe, BatchOutAgainWhenAFlushEndsSurvivesAKill) {
    struct Case {
        const char* flush;
        std::vector<std::string> resent;  // what the next launch delivers besides its own batch
    };
    const Case cases[] = {{"empty", {"k1"}}, {"failing", {"k1", "c1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flush);
        fs::remove(cacheFile());
        {
            tallock_test::Collector slow;
            // A batch delivered, then the kept one sent again and held.
            slow.script({{}, {.status = 204, .body = "", .held = true}});
            ProbeRun killed =
                run({"resend", tallock_test::deadURL(), slow.url(), c.flush}, [](pid_t pid, const std::string& line) {
                    if (line == "flushed") ::kill(pid, SIGKILL);
                });
            ASSERT_TRUE(killedBy(killed.status, SIGKILL)) << killed.status;
        }
        auto bodies = nextLaunchDelivers();
        EXPECT_EQ(bodies.size(), 1 + c.resent.size());
        for (const auto& name : c.resent) EXPECT_EQ(countContaining(bodies, name), 1u) << name;
        EXPECT_FALSE(contains(bodies, "d1"));  // delivered before the kill
        EXPECT_FALSE(fs::exists(cacheFile()));
    }
}

// The batches a launch reads from the cache file at set-up stay in a file until they are
// delivered or written again: the launch killed outright right after set-up, the next one
// delivers each of them once and leaves no file to send them again. Of a file over 4 MiB
// that an earlier version wrote, set-up reads the last batches and keeps the file aside:
// those batches are written to a new file at once.
TEST_F(Probe, CachedBatchesSurviveAKillRightAfterSetUp) {
    // Six batches of one event of 900 KiB each, the last three whole in the file's last 4 MiB.
    auto writeEarlierVersionsFile = [&] {
        platform::Value::Array batches;
        for (int i = 0; i < 6; ++i) {
            platform::Value::Dictionary params{{"pad", std::string(900u << 10, 'x')}};
            const TallockSDK::Event big("b" + std::to_string(i), params, TallockSDK::EventError(0, "ok"));
            batches.emplace_back(TallockSDK::encodeBatch(std::vector<TallockSDK::Event>{big}));
        }
        auto file = platform::PropertyListSerialization::data(platform::Value(std::move(batches)),
                                                              platform::PropertyListFormat::xml);
        ASSERT_TRUE(file.isSuccess());
        ASSERT_GT(file.value().count(), 4u << 20);
        fs::create_directories(cacheFile().parent_path());
        testing_support::writeFile(cacheFile(), file.value().toString());
    };
    struct Case {
        const char* name;
        std::function<void()> leaveAFile;
        const char* stored;                // what the file holds after the kill
        std::vector<std::string> sent;     // what the next launch delivers besides its own batch
        std::vector<std::string> notSent;  // left aside
    };
    const Case cases[] = {
        {"a file the last run wrote",
         [&] {
             ASSERT_TRUE(WIFEXITED(run({"quit", tallock_test::deadURL()}).status));
         },
         R"([["q1", "q2"], ["q3"]])",
         {"q1", "q3"},
         {}},
        {"a file of an earlier version over 4 MiB",
         writeEarlierVersionsFile,
         R"([["b3"], ["b4"], ["b5"]])",
         {"b3", "b4", "b5"},
         {"b2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cacheFile());
        c.leaveAFile();
        ASSERT_TRUE(fs::exists(cacheFile()));

        ProbeRun killed = run({"start", tallock_test::deadURL()}, [](pid_t pid, const std::string& line) {
            if (line == "set up") ::kill(pid, SIGKILL);
        });
        ASSERT_TRUE(killedBy(killed.status, SIGKILL)) << killed.status;
        EXPECT_EQ(fs::exists(cacheFile()) ? cachedNames() : "no file", c.stored);

        auto bodies = nextLaunchDelivers();
        EXPECT_EQ(bodies.size(), 1 + c.sent.size());
        EXPECT_EQ(countContaining(bodies, "fresh"), 1u);
        for (const auto& name : c.sent) EXPECT_EQ(countContaining(bodies, name), 1u) << name;
        for (const auto& name : c.notSent) EXPECT_FALSE(contains(bodies, name)) << name;
        EXPECT_FALSE(fs::exists(cacheFile()));
    }
}

TEST_F(Probe, FlushAndStoreUnsentFromTwoThreadsBothReturn) {
    ProbeRun raced = run({"race", tallock_test::deadURL()});
    ASSERT_TRUE(WIFEXITED(raced.status)) << raced.status;
    EXPECT_EQ(WEXITSTATUS(raced.status), 0);
}

}  // namespace
