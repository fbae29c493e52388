// The logger and the line layout: which destinations get a line, and what the line reads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "logging/AppleSystemLogDestination.h"
#include "logging/FileDestination.h"
#include "logging/Scribe.h"
#include "logging/TestDestination.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/DateFormatter.h"
#include "tests/support/TempDir.h"

using namespace ::Scribe;
using Logger = ::Scribe::Scribe;

namespace {

// 2024-05-01 10:20:30.123 UTC
const platform::Date kDate = platform::Date::fromTimeIntervalSince1970(1714558830.123);

// Each test that builds one gets a logger with a single TestDestination. Its date formatter is
// fixed to UTC with milliseconds, so kDate prints as "2024-05-01 10:20:30.123". Lines that match
// no expect() call collect in unexpectedLogMessages.
struct Fixture {
    ScribePtr logger = Logger::create("logger.id", false);
    std::shared_ptr<TestDestination> destination = TestDestination::create(nullptr, "test");

    Fixture() {
        auto formatter = std::make_shared<platform::DateFormatter>();
        formatter->setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
        formatter->setTimeZone(platform::TimeZone::gmt());
        logger->setDateFormatter(formatter);
        logger->add(destination);
    }
    // Turns off every piece that bare() names, so a line reads "> message" plus whatever piece a
    // test turns back on.
    void bare() {
        destination->setShowDate(false);
        destination->setShowLevel(false);
        destination->setShowFileName(false);
        destination->setShowLineNumber(false);
        destination->setShowFunctionName(false);
    }
};

LogDetails details(Level level, std::string message, std::string fileName = "/src/app/Main.cpp") {
    return LogDetails{level, kDate, std::move(message), "run()", std::move(fileName), 42, {}};
}

}  // namespace

// The expected texts fix the order of the pieces: date, [level], [identifier], [file:line],
// function, then "> message". The file or the line alone is still bracketed, for example "[42]".
TEST(LineFormat, PiecesInOrderAsTheirFlagsSay) {
    struct Case {
        bool date, level, identifier, file, line, function;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, false, true, true, true, "2024-05-01 10:20:30.123 [Warning] [Main.cpp:42] run() > hello"},
        {false, false, false, false, false, false, "> hello"},
        {false, true, true, false, false, false, "[Warning] [logger.id] > hello"},
        {false, false, false, false, true, false, "[42] > hello"},
        {false, false, false, true, false, false, "[Main.cpp] > hello"},
        {true, false, false, false, false, true, "2024-05-01 10:20:30.123 run() > hello"},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, so no flag set by one case carries into the next.
        Fixture f;
        f.destination->setShowDate(c.date);
        f.destination->setShowLevel(c.level);
        f.destination->setShowLogIdentifier(c.identifier);
        f.destination->setShowFileName(c.file);
        f.destination->setShowLineNumber(c.line);
        f.destination->setShowFunctionName(c.function);
        f.destination->process(details(Level::warning, "hello"));
        // The expected text is streamed with the count, so a failing count names its case.
        ASSERT_EQ(f.destination->unexpectedLogMessages.size(), 1u) << c.expected;
        EXPECT_EQ(f.destination->unexpectedLogMessages[0], c.expected);
    }
}

// Level names are looked up in three places. The destination's map wins (error gives "MINE"), then
// the logger's map (info gives "OWNER-INFO"), then the built-in name (debug gives "Debug"). A line
// processed with processInternal ignores both maps and reads "[Error]".
TEST(LineFormat, LevelNamesComeFromDestinationThenOwnerThenBuiltInButNeverForInternalLines) {
    Fixture f;
    f.bare();
    f.logger->levelDescriptions[Level::error] = "OWNER";
    f.logger->levelDescriptions[Level::info] = "OWNER-INFO";
    f.destination->levelDescriptions[Level::error] = "MINE";
    f.destination->setShowLevel(true);
    f.destination->process(details(Level::error, "a"));
    f.destination->process(details(Level::info, "b"));
    f.destination->process(details(Level::debug, "c"));
    f.destination->processInternal(details(Level::error, "d"));
    EXPECT_EQ(f.destination->unexpectedLogMessages,
              (std::vector<std::string>{"[MINE] > a", "[OWNER-INFO] > b", "[Debug] > c", "[Error] > d"}));
}

// The thread piece is "main" on the main thread, the pthread name on a named thread, and the
// queue's label inside a queued block. An unnamed, queueless thread shows a hexadecimal id.
TEST(LineFormat, ThreadPieceNamesMainThreadNamedThreadAndQueue) {
    Fixture f;
    f.bare();
    f.destination->setShowThreadName(true);
    f.destination->process(details(Level::info, "main"));
    std::thread named([&] {
        pthread_setname_np(pthread_self(), "worker-7");
        f.destination->process(details(Level::info, "named"));
    });
    // Each thread is joined before the next line is made, so the four lines arrive in a known
    // order.
    named.join();
    auto queue = platform::DispatchQueue::create("com.example.logging-queue");
    // Submitted from the main thread: a synchronous call would run right here.
    queue->async([&] { f.destination->process(details(Level::info, "queued")); });
    // The empty block is queued behind the async one, so when this call returns the "queued" line
    // has been written.
    queue->sync([] {});
    std::thread anonymous([&] { f.destination->process(details(Level::info, "anonymous")); });
    anonymous.join();

    const auto& lines = f.destination->unexpectedLogMessages;
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[main] > main");
    EXPECT_EQ(lines[1], "[worker-7] > named");
    EXPECT_EQ(lines[2], "[com.example.logging-queue] > queued");
    EXPECT_TRUE(lines[3].starts_with("[0x")) << lines[3];
}

// The logger's default formatter is the reference. Going from .999 to 831.0005 crosses a second
// boundary, and 951782400.5 moves far backwards, so a cached second must be replaced each time.
TEST(LineFormat, DefaultDateTextIsTheDefaultFormattersAcrossSecondsAndMilliseconds) {
    auto logger = Logger::create("dates", false);
    // In this order so that a cached second must be replaced, also going backwards.
    for (double t : {1714558830.0, 1714558830.999, 1714558831.0005, 1714558830.1234, 951782400.5, 1714558830.5}) {
        auto date = platform::Date::fromTimeIntervalSince1970(t);
        EXPECT_EQ(logger->dateText(date), logger->dateFormatter()->string(date)) << t;
    }
}

// Both changes, a GMT+8 time zone and a format without the date, are made between two dates in one
// second (.123 and .456). The second dateText must still reflect the change.
TEST(LineFormat, DateTextFollowsAChangedFormatterWithinTheSameSecond) {
    // The date is formatted once a second; a formatter changed within that second, the
    // shared default one included, is not outrun by it.
    const auto later = platform::Date::fromTimeIntervalSince1970(1714558830.456);
    const std::function<void(platform::DateFormatter&)> changes[] = {
        [](auto& f) { f.setTimeZone(*platform::TimeZone::fromSecondsFromGMT(8 * 3600)); },
        [](auto& f) { f.setDateFormat("HH:mm:ss.SSS"); },
    };
    for (bool shared : {false, true}) {
        for (const auto& change : changes) {
            auto logger = Logger::create("dates", false);
            // Without this the logger uses the shared default formatter, whose changes would reach
            // other loggers.
            if (!shared) logger->setDateFormatter(std::make_shared<platform::DateFormatter>());
            auto formatter = logger->dateFormatter();
            // A copy of the formatter's state, assigned back at the end of each round, so the
            // shared default leaves this test unchanged.
            const platform::DateFormatter before = *formatter;
            formatter->setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
            // Formats a date in the same second as `later`, so that second is cached before the
            // change.
            logger->dateText(kDate);
            change(*formatter);
            EXPECT_EQ(logger->dateText(later), formatter->string(later)) << (shared ? "shared" : "own");
            *formatter = before;
        }
    }
}

// A line is taken when its level is at or above the threshold. From the cases, none ranks above
// emergency: a none threshold rejects emergency but takes none. A warning threshold rejects
// notice.
TEST(LevelFiltering, DestinationTakesLevelsAtOrAboveItsThreshold) {
    struct Case {
        Level threshold, level;
        bool written;
    };
    const Case cases[] = {
        {Level::info, Level::debug, false},     {Level::info, Level::info, true},
        {Level::info, Level::emergency, true},  {Level::verbose, Level::verbose, true},
        {Level::none, Level::emergency, false}, {Level::none, Level::none, true},
        {Level::warning, Level::notice, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.bare();
        f.destination->setOutputLevel(c.threshold);
        bool ran = false;
        // The message is a closure; `ran` records whether the logger ever called it.
        f.logger->logln(c.level, [&]() -> std::optional<std::string> {
            ran = true;
            return std::string("m");
        });
        EXPECT_EQ(f.destination->unexpectedMessageCount(), c.written ? 1u : 0u)
            << description(c.threshold) << " / " << description(c.level);
        // The message is evaluated only when someone takes the line.
        EXPECT_EQ(ran, c.written);
    }
}

// A closure returning nullopt produces no line at all.
TEST(Logger, MessageYieldingNothingLogsNothingAndCallSiteIsTheCaller) {
    Fixture f;
    f.destination->setShowDate(false);
    f.destination->setShowLevel(false);
    f.logger->info([]() -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(f.destination->unexpectedMessageCount(), 0u);

    // The expected line number is that of the info call below, so the [file:line] piece names the
    // caller's location.
    const int line = __LINE__ + 1;
    f.logger->info("at the call site");
    ASSERT_EQ(f.destination->unexpectedMessageCount(), 1u);
    // Compares the text up to the first ']', which with the date and level off is the [file:line]
    // piece.
    EXPECT_EQ(f.destination->unexpectedLogMessages[0].substr(0, f.destination->unexpectedLogMessages[0].find(']') + 1),
              "[logger_test.cpp:" + std::to_string(line) + "]");
    f.destination->reset();
    // CallSite::named replaces the function piece, as the "] getChannel() > named" match shows.
    f.logger->error("named", CallSite::named("getChannel()"));
    ASSERT_EQ(f.destination->unexpectedMessageCount(), 1u);
    EXPECT_NE(f.destination->unexpectedLogMessages[0].find("] getChannel() > named"), std::string::npos);
}

// Chatty logs "inner" while formatting any line that lacks "inner", so formatting "inner" itself
// starts no further call.
TEST(Logger, ALogCallMadeWhileALineIsOnItsWayLeavesThatLineAlone) {
    // A formatter of the file destination logs a line of its own while it formats the
    // first one: the file gets both lines whole, and the destination after it still
    // receives the first line as it was logged.
    class Chatty : public LogFormatterProtocol {
    public:
        explicit Chatty(Logger& logger) : logger_(logger) {}
        std::string format(LogDetails&, std::string& message) override {
            if (message.find("inner") == std::string::npos) logger_.info("inner", CallSite("inner()", "/x/In.cpp", 7));
            return message;
        }
        std::string debugDescription() const override { return "Chatty"; }

    private:
        Logger& logger_;
    };
    testing_support::TempDir dir;
    auto logger = Logger::create("l", false);
    auto file = FileDestination::create(nullptr, (dir / "a.log").string(), "file");
    file->setOutputLevel(Level::warning);  // only the line that names the file, no banner
    file->setShowDate(false);
    file->setFormatters(FormatterList{{std::make_shared<Chatty>(*logger)}});
    logger->add(file);
    // Back to info, so both "inner" and "outer" reach the file.
    file->setOutputLevel(Level::info);
    auto second = TestDestination::create(nullptr, "second");
    second->setShowDate(false);
    logger->add(second);
    logger->info("outer", CallSite("outer()", "/x/Out.cpp", 3));
    const std::string inner = "[Info] [In.cpp:7] inner() > inner", outer = "[Info] [Out.cpp:3] outer() > outer";
    auto text = testing_support::readFile(dir / "a.log");
    // Everything after the first newline, the file's opening line, must be exactly inner then
    // outer, each whole.
    EXPECT_EQ(text.substr(text.find('\n') + 1), inner + "\n" + outer + "\n");
    EXPECT_EQ(second->unexpectedLogMessages, (std::vector<std::string>{inner, outer}));
}

// After the block, the logger holds the only reference to "doomed". The closure removes it while
// its own log call is under way.
TEST(Logger, AMessageClosureThatRemovesItsOnlyHeldDestinationLeavesItAliveForTheCall) {
    auto logger = Logger::create("l", false);
    std::weak_ptr<TestDestination> doomed;
    {
        auto destination = TestDestination::create(nullptr, "doomed");
        logger->add(destination);
        doomed = destination;
    }
    auto witness = TestDestination::create(nullptr, "witness");
    witness->setShowDate(false);
    logger->add(witness);
    logger->info([&] {
        logger->remove(std::string_view("doomed"));
        return std::string("after");
    });
    // Once the call has returned, the logger's reference was the last one, so the weak pointer has
    // expired.
    EXPECT_TRUE(doomed.expired());
    ASSERT_EQ(witness->unexpectedMessageCount(), 1u);
    EXPECT_TRUE(witness->unexpectedLogMessages[0].ends_with("> after"));
}

TEST(Logger, AddRemoveAndOwnership) {
    auto a = Logger::create("a", false);
    auto b = Logger::create("b", false);
    auto d = TestDestination::create(nullptr, "d");
    // Adding succeeds once per identifier. A second destination also named "d" is refused, leaving
    // one destination.
    EXPECT_TRUE(a->add(d));
    EXPECT_FALSE(a->add(TestDestination::create(nullptr, "d")));  // identifier taken
    EXPECT_EQ(a->destinations().size(), 1u);

    // Only the owning logger can remove a destination, but another logger can add it. The add
    // moves it, emptying a and making b its owner().
    EXPECT_FALSE(b->remove(d));  // owned by a
    EXPECT_TRUE(b->add(d));      // moves from a to b
    EXPECT_TRUE(a->destinations().empty());
    EXPECT_EQ(d->owner(), b);
    // Removing by identifier clears the owner; a second removal finds nothing and returns false.
    EXPECT_TRUE(b->remove(std::string_view("d")));
    EXPECT_EQ(d->owner(), nullptr);
    EXPECT_FALSE(b->remove(std::string_view("d")));

    // A destination without owner writes nothing.
    d->process(details(Level::error, "x"));
    EXPECT_EQ(d->unexpectedMessageCount(), 0u);
}

TEST(Logger, ADestinationThatThrowsAsItGainsItsOwnerIsNotAdded) {
    struct Refusing : TestDestination {
        Refusing() : TestDestination(nullptr, "refusing") {}
        // The owner is set first and then the call throws. The exception reaches add's caller, and
        // the logger's list stays empty.
        void setOwner(const ScribePtr& owner) override {
            TestDestination::setOwner(owner);
            if (owner) throw std::runtime_error("refused");
        }
    };
    auto logger = Logger::create("l", false);
    auto refusing = std::make_shared<Refusing>();
    EXPECT_THROW(logger->add(refusing), std::runtime_error);
    EXPECT_TRUE(logger->destinations().empty());
}

// The banner is two lines, one with the PID and one with the version and level. Repeated calls
// give each destination the banner only once. A destination at warning gets none and is not marked
// as having had it.
TEST(Logger, BannerReachesEachDestinationOnceAndNotAboveInfo) {
    auto logger = Logger::create("banner", false);
    auto low = TestDestination::create(nullptr, "low");
    auto high = TestDestination::create(nullptr, "high");
    high->setOutputLevel(Level::warning);
    logger->add(low);
    logger->add(high);
    low->setShowDate(false);
    logger->logAppDetails();
    logger->logAppDetails();
    ASSERT_EQ(low->unexpectedMessageCount(), 2u);
    EXPECT_NE(low->unexpectedLogMessages[0].find("PID: "), std::string::npos);
    EXPECT_EQ(low->unexpectedLogMessages[1], "[Info] > Scribe Version: 7.0.1 - Level: Debug");
    EXPECT_EQ(high->unexpectedMessageCount(), 0u);
    EXPECT_FALSE(high->haveLoggedAppDetails());
    // reset() clears the mark along with the lines, so the next call writes both banner lines
    // again.
    low->reset();
    logger->logAppDetails();
    EXPECT_EQ(low->unexpectedMessageCount(), 2u);
}

TEST(Logger, InternalErrorSkipsItsSourceButInfoReachesIt) {
    auto logger = Logger::create("internal", false);
    auto source = TestDestination::create(nullptr, "source");
    auto other = TestDestination::create(nullptr, "other");
    logger->add(source);
    logger->add(other);
    // An internal error skips the destination it names as its source and reaches the others.
    logger->logInternal("failed", Level::error, source);
    EXPECT_EQ(source->unexpectedMessageCount(), 0u);
    EXPECT_EQ(other->unexpectedMessageCount(), 1u);
    // An internal info line reaches the source as well.
    logger->logInternal("opened", Level::info, source);
    EXPECT_EQ(source->unexpectedMessageCount(), 1u);
    EXPECT_EQ(other->unexpectedMessageCount(), 2u);
}

TEST(Logger, SettingOutputLevelSetsEveryDestinationAndDescriptionsList) {
    // With true, the logger starts with a console destination, the description's first entry.
    // Adding "t" makes two destinations, and the description holds three '\r'.
    auto logger = Logger::create("levels", true);
    auto d = TestDestination::create(nullptr, "t");
    logger->add(d);
    logger->setOutputLevel(Level::none);
    for (const auto& destination : logger->destinations()) EXPECT_EQ(destination->outputLevel(), Level::none);
    auto text = logger->debugDescription();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
    EXPECT_TRUE(text.starts_with("Scribe: levels - destinations: \r\t ConsoleDestination: "
                                 "com.ferncastleworks.scribe.logdestination.console - Level: None"));
}

TEST(TestDestinationMatching, ExpectedLinesAreConsumedOnceEach) {
    Fixture f;
    f.bare();
    // Each expected text is consumed by one matching line. The third "twice" has none left and
    // counts as unexpected.
    f.destination->expect("> twice");
    f.destination->expect("> twice");
    f.logger->info("twice");
    f.logger->info("twice");
    EXPECT_EQ(f.destination->expectedMessagesRemaining(), 0u);
    EXPECT_EQ(f.destination->unexpectedMessageCount(), 0u);
    f.logger->info("twice");
    EXPECT_EQ(f.destination->unexpectedMessageCount(), 1u);

    // With a queue the counts are still current when the log call returns.
    f.destination->reset();
    // With a log queue, the match is counted by the time info() returns, so the checks need no
    // flush.
    f.destination->logQueue = platform::DispatchQueue::create("test-destination");
    f.destination->expect("> queued");
    f.logger->info("queued");
    EXPECT_EQ(f.destination->expectedMessagesRemaining(), 0u);
}

TEST(TestDestinationMatching, AFormatterThatThrowsCostsItsLineOnly) {
    // As in every queued destination, the line is dropped and the log call never sees the
    // exception, with a queue or without; the next line is matched.
    struct Throwing : LogFormatterProtocol {
        // Throws only for "boom". The "after" line must be formatted and matched normally,
        // whichever branch the loop takes.
        std::string format(LogDetails&, std::string& message) override {
            if (message.find("boom") != std::string::npos) throw std::runtime_error("formatter failed");
            return message;
        }
        std::string debugDescription() const override { return "Throwing"; }
    };
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "with a queue" : "without a queue");
        Fixture f;
        f.bare();
        f.destination->setFormatters(FormatterList{{std::make_shared<Throwing>()}});
        if (queued) f.destination->logQueue = platform::DispatchQueue::create("test-destination-throws");
        f.destination->expect("> after");
        EXPECT_NO_THROW(f.logger->info("boom"));
        f.logger->info("after");
        EXPECT_EQ(f.destination->expectedMessagesRemaining(), 0u);
        EXPECT_EQ(f.destination->unexpectedMessageCount(), 0u);
    }
}

TEST(SystemLog, MessageIsDataAndNeverCarriesItsOwnDate) {
    auto logger = Logger::create("syslog", false);
    auto system = AppleSystemLogDestination::create(nullptr, Constants::systemLogDestinationID);
    // The system log destination refuses to show a date: showDate() stays false after being set to
    // true.
    system->setShowDate(true);
    EXPECT_FALSE(system->showDate());
    system->setShowFileName(false);
    system->setShowLineNumber(false);
    system->setShowFunctionName(false);
    logger->add(system);

    testing::internal::CaptureStderr();
    // The % signs pass through verbatim to standard error, as the expected text shows.
    logger->info("100% %s %n done");
    // With the threshold at none, even emergency is not written, so exactly one line, and one
    // newline, is captured.
    system->setOutputLevel(Level::none);
    logger->emergency("never");
    std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_NE(captured.find("] [Info] > 100% %s %n done\n"), std::string::npos) << captured;
    EXPECT_EQ(captured.find("never"), std::string::npos);
    EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 1);
}
