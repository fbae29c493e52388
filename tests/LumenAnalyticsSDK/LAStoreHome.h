// A home of the test's own for the client's key/value store: its data and settings
// folders point at a temporary folder and the shared store gets its two built-in plugins.
// Call once per test process, before the store is first used. Also the temporary homes
// the client writes to while the tests run, removed after the last one.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "LumenAnalyticsSDK/Core/LumenAnalyticsSDK.h"
#include "LumenAnalyticsSDK/Core/Network/LAHTTPSession.h"
#include "LumenAnalyticsSDK/Core/Utils/LABaseStoreManager.h"
#include "LumenAnalyticsSDK/Core/Utils/LAFileStorePlugin.h"
#include "LumenAnalyticsSDK/Core/Utils/LAStoreManager.h"
#include "LumenAnalyticsSDK/Core/Utils/LAUserDefaultsStorePlugin.h"
#include "platform/runloop/RunLoop.h"
#include "tests/support/TempDir.h"

namespace LumenAnalyticsSDK::testing {

// Whether the client's HTTP session has no upload under way. The task list is answered on
// the session's queue, after the answers already in, and an upload counts until its answer
// has been handled there (the sent rows deleted from the store).
inline bool noUploadUnderWay() {
    std::promise<bool> idle;
    LAHTTPSession::sharedInstance()->session()->getAllTasks(
        [&idle](std::vector<platform::URLSessionTaskPtr> tasks) { idle.set_value(tasks.empty()); });
    return idle.get_future().get();
}

// Waits until the client (where one was started) has done what it set going: the flush timer
// stopped, tracking and store writes queued, and uploads under way, whose answers write to
// the store. One handled after the store's folder was removed would open the store again and
// make the folder anew, where nothing removes it.
inline void settleTheClient() {
    if (auto sdk = ::LumenAnalyticsSDK::LumenAnalyticsSDK::sdkInstance()) {
        sdk->stopFlushTimer();
        platform::RunLoop::runUntil(
            [&sdk] {
                sdk->serialQueue()->sync([] {});
                return noUploadUnderWay();
            },
            LAHTTPSession::defaultResourceTimeout * 2);
        sdk->serialQueue()->sync([] {});
    }
    LABaseStoreManager::serialQueue()->sync([] {});
}

// Temporary folders the client and its store write to while the tests run. They are removed
// once the last test has ended and the client has settled, so that nothing more is written
// into them.
class HomesRemovedAtTheEnd : public ::testing::Environment {
public:
    static std::vector<testing_support::TempDir*>& homes() {
        static auto* homes = new std::vector<testing_support::TempDir*>();
        return *homes;
    }
    void TearDown() override {
        settleTheClient();
        for (auto* home : homes()) delete home;
        homes().clear();
    }
};
[[maybe_unused]] inline auto* const kHomesRemovedAtTheEnd =
    ::testing::AddGlobalTestEnvironment(new HomesRemovedAtTheEnd);

inline testing_support::TempDir* homeRemovedAtTheEnd() {
    HomesRemovedAtTheEnd::homes().push_back(new testing_support::TempDir());
    return HomesRemovedAtTheEnd::homes().back();
}

inline void useTemporaryStoreHome() {
    static auto* home = homeRemovedAtTheEnd();
    setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
    LAStoreManager::sharedInstance().registerStorePlugin(std::make_shared<LAFileStorePlugin>());
    LAStoreManager::sharedInstance().registerStorePlugin(std::make_shared<LAUserDefaultsStorePlugin>());
}

}  // namespace LumenAnalyticsSDK::testing
