// The order a queued destination keeps with the other blocks on its queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TempDir.h"

namespace {

using Scribe::FileDestination;
using Logger = Scribe::Scribe;
using testing_support::TempDir;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds the drain inside the first line it formats until the test has logged its next line
// and queued a block after it.
class HoldingFormatter : public Scribe::LogFormatterProtocol {
public:
    std::string format(Scribe::LogDetails&, std::string& message) override {
        if (message.find("<hold-the-drain>") != std::string::npos) {
            entered.set_value();
            release.get_future().wait();
        }
        return message;
    }
    std::string debugDescription() const override { return "HoldingFormatter"; }

    std::promise<void> entered, release;
};

TEST(DrainOrder, ABlockQueuedWhileTheDrainWritesABatchFindsTheLinesLoggedBeforeIt) {
    // The drain's next turn is queued before a turn takes its lines, so a block queued while
    // a batch is being written comes after the turn that takes the lines logged meanwhile.
    TempDir dir;
    const auto path = dir / "a.log";
    auto logger = Logger::create("l", false);
    auto queue = platform::DispatchQueue::create("test-drain-order");
    auto d = FileDestination::create(nullptr, path.string(), "file", false, std::nullopt);
    auto holding = std::make_shared<HoldingFormatter>();
    d->setFormatters(Scribe::FormatterList{{holding}});
    d->logQueue = queue;
    logger->add(d);
    queue->sync([] {});
    logger->warning("<hold-the-drain>");
    holding->entered.get_future().wait();
    logger->warning("logged while the batch is written");
    std::promise<std::string> seenByTheBlock;
    queue->async([&] { seenByTheBlock.set_value(readFile(path)); });
    holding->release.set_value();
    const auto seen = seenByTheBlock.get_future().get();
    EXPECT_NE(seen.find("logged while the batch is written"), std::string::npos) << seen;
    queue->sync([] {});
}

}  // namespace
