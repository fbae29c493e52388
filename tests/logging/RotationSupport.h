// What the rotation tests share: a destination whose clock steps, a logger with a witness,
// held completions and rotations, and readers of what the files hold.
#pragma once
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
#include "tests/support/TempDir.h"

namespace rotation_test {

using namespace ::Scribe;
using Logger = ::Scribe::Scribe;
using logging_test::awaitTrue;
using testing_support::readFile;
using testing_support::TempDir;

// A clock that moves one second at every reading, so rotations get distinct names without
// waiting; optionally a file system that refuses extended attributes.
class SteppingDestination : public AutoRotatingFileDestination {
public:
    SteppingDestination(const ScribePtr& owner, const FileLocation& file, std::string identifier, bool append,
                        std::optional<std::string> marker, std::optional<platform::Value::Dictionary> attributes)
        : AutoRotatingFileDestination(owner, file, std::move(identifier), append, std::move(marker),
                                      std::move(attributes)) {}

    static std::shared_ptr<SteppingDestination> make(const std::filesystem::path& path, std::uint64_t maxSize,
                                                     std::uint8_t keep, bool refuseAttributes) {
        auto d = createAs<SteppingDestination>(nullptr, path.string(), "rotating", true, std::nullopt, std::nullopt,
                                               maxSize, 0, nullptr, keep);
        d->refuse = refuseAttributes;
        return d;
    }

    std::optional<platform::Data> readExtendedAttribute(const platform::URL& url,
                                                        const std::string& name) const override {
        if (refuse) return std::nullopt;  // the size query fails
        auto value = AutoRotatingFileDestination::readExtendedAttribute(url, name);
        if (archivesVanish && name == Constants::archivedAtAttributeKey) std::filesystem::remove(url.path());
        return value;
    }
    bool refusesExtendedAttributes(const platform::URL& url) const override {
        return refuse || AutoRotatingFileDestination::refusesExtendedAttributes(url);
    }
    void writeExtendedAttribute(const platform::URL& url, const platform::Data& value,
                                const std::string& name) const override {
        if (refuse)
            throw platform::ErrorException(platform::CocoaError::error(platform::CocoaError::featureUnsupported));
        if (outOfMemory.exchange(false)) throw std::bad_alloc();
        AutoRotatingFileDestination::writeExtendedAttribute(url, value, name);
    }

    bool refuse = false;
    // The next archive's tagging runs out of memory, between closing the file and opening the new one.
    mutable std::atomic<bool> outOfMemory = false;
    // An archive is deleted (by another process, say) once it is listed, so deleting it fails.
    bool archivesVanish = false;

protected:
    platform::Date currentDate() const override {
        return platform::Date::fromTimeIntervalSince1970(1714558830.0 + static_cast<double>(ticks++));
    }

private:
    static inline std::atomic<long> ticks{0};
};

inline void bare(BaseDestination& d) {
    d.setShowDate(false);
    d.setShowLevel(false);
    d.setShowFileName(false);
    d.setShowLineNumber(false);
    d.setShowFunctionName(false);
}

// A logger with a bare test destination that sees every line the others are told about.
struct WitnessedLogger {
    ScribePtr logger = Logger::create("l", false);
    std::shared_ptr<TestDestination> witness = TestDestination::create(nullptr, "witness");
    WitnessedLogger() {
        bare(*witness);
        logger->add(witness);
    }
};

inline std::vector<std::filesystem::path> archivesIn(const std::filesystem::path& dir) {
    static const std::regex pattern(R"(app_\d{4}-\d{2}-\d{2}_\d{6}\.log)");
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (std::regex_match(entry.path().filename().string(), pattern)) found.push_back(entry.path());
    }
    return found;
}

inline std::size_t fileCount(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

inline std::string allText(const std::filesystem::path& dir) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) text += readFile(entry.path());
    return text;
}

// Waits until the destination has written everything, including what its own queued
// blocks queued (a rotation queues the new file's opening lines, which may rotate again).
inline void drain(FileDestination& destination, const std::filesystem::path& dir) {
    std::string before, after = allText(dir);
    do {
        before = after;
        std::promise<void> written;
        destination.flush([&written] { written.set_value(); });
        written.get_future().wait();
        after = allText(dir);
    } while (after.size() != before.size());
}

// Each "<stream> <n> " line of the files in `dir`, and how often it is there.
inline std::map<std::string, int> streamLines(const std::filesystem::path& dir) {
    static const std::regex line(R"(> ((?:echo )?(?:one|two) \d+) )");
    std::map<std::string, int> seen;
    const std::string text = allText(dir);
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++seen[(*it)[1].str()];
    return seen;
}

// Holds the next `toHold` automatic rotation completions of a destination until released,
// each in turn: the test sees the drain let go of the writing mid-batch and acts meanwhile.
// It also counts the most completions that ran at once. The completion owns what it waits
// on, so a released one may return after the test.
class HeldCompletions {
public:
    explicit HeldCompletions(AutoRotatingFileDestination& destination) {
        destination.autoRotationCompletion = [state = state_](bool) {
            const int running = ++state->running;
            for (int most = state->mostRunning.load(); running > most;) {
                if (state->mostRunning.compare_exchange_weak(most, running)) break;
            }
            for (int left = state->toHold.load(); left > 0;) {
                if (!state->toHold.compare_exchange_weak(left, left - 1)) continue;
                {
                    std::lock_guard lock(state->mutex);
                    state->heldOn = platform::DispatchQueue::current();
                }
                state->entered.signal();
                state->release.wait();
                break;
            }
            --state->running;
        };
    }
    void hold(int count) { state_->toHold = count; }
    bool awaitEntered() {
        return state_->entered.wait(platform::DispatchTime::now() + 10.0) == platform::DispatchTimeoutResult::success;
    }
    void release() { state_->release.signal(); }
    int mostRunningAtOnce() const { return state_->mostRunning.load(); }
    // True when the completion held last runs on `queue`.
    bool heldOn(const std::shared_ptr<platform::DispatchQueue>& queue) const {
        std::lock_guard lock(state_->mutex);
        return state_->heldOn == queue;
    }

private:
    struct State {
        platform::DispatchSemaphore entered{0}, release{0};
        std::atomic<int> toHold = 0, running = 0, mostRunning = 0;
        std::mutex mutex;
        std::shared_ptr<platform::DispatchQueue> heldOn;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Whether the files in `dir` hold `text`, for a block on the log queue: files may be moved
// or replaced while it reads them.
inline bool filesHold(const std::filesystem::path& dir, const std::string& text) {
    try {
        return allText(dir).find(text) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

// A bare rotating destination of `maxSize` characters on the first of two queues, whose
// completions can be held, with its opening lines written.
struct HeldRotation {
    TempDir dir;
    WitnessedLogger logged;
    std::shared_ptr<SteppingDestination> d;
    std::shared_ptr<platform::DispatchQueue> first =
        platform::DispatchQueue::create("rotation-first", platform::DispatchQoS::background);
    std::shared_ptr<platform::DispatchQueue> second =
        platform::DispatchQueue::create("rotation-second", platform::DispatchQoS::background);
    HeldCompletions held;

    explicit HeldRotation(std::uint64_t maxSize)
        : d(SteppingDestination::make(dir / "app.log", maxSize, 255, false)), held(*d) {
        bare(*d);
        d->logQueue = first;
        logged.logger->add(d);
        drain(*d, dir.path());
    }
};

// The numbers of the "line <n> " lines of the archives, oldest first, then the current file.
inline std::vector<int> lineNumbersInOrder(const std::filesystem::path& dir) {
    static const std::regex line(R"(> line (\d+) )");
    std::vector<std::filesystem::path> files = archivesIn(dir);
    std::sort(files.begin(), files.end());
    files.push_back(dir / "app.log");
    std::vector<int> seen;
    for (const auto& file : files) {
        const auto text = readFile(file);
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
            seen.push_back(std::stoi((*it)[1].str()));
        }
    }
    return seen;
}

}  // namespace rotation_test
