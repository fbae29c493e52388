// A small host of the event-reporting client, started by the crash tests with HOME in a
// temporary folder. Modes:
//   crash <segv|usr1|throw> <failed batches> <buffered events> <dead collector URL>
//   quit <dead collector URL>      leaves undelivered batches and quits normally
//   send <collector URL>           tracks one event and flushes (cached batches go too)
//   recover <dead collector URL> <collector URL> <flush|store>
//                                  flushes with a batch undelivered, has it delivered
//                                  later, then quits through a flush or a store of the
//                                  unsent events
//   resend <dead collector URL> <slow collector URL> <empty|failing>
//                                  keeps a batch in the cache file at a flush, has it sent
//                                  again to a collector slow to answer, then flushes with
//                                  nothing buffered or with a batch that fails at once;
//                                  prints "flushed" and waits to be killed
//   start <collector URL>          sets up (a cache file there is read), prints "set up" and
//                                  waits to be killed
//   race <dead collector URL>      flushes and stores the unsent events from two threads
//                                  at once; exits 0 when both are done, 6 when stuck
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "TallockSDK/NetworkManager.h"
#include "TallockSDK/Tallock.h"
#include "platform/runloop/RunLoop.h"

using namespace TallockSDK;

namespace {

Event event(const std::string& name) { return Event(name, platform::Value::Dictionary{{"n", 1}}, EventError(0, "ok")); }

TallockConfigPtr configFor(const std::string& url, int capacity, int retries) {
    auto config = TallockConfig::create();
    config->ostrelURL = url;
    config->path = "/api/v1/event/report/batch";
    config->logCapacity = capacity;
    config->uploadTimeInterval = 3600;
    config->retryTime = retries;
    config->retryTimeInterval = 0.05;
    config->logLevel = DebugLevel::warning;
    return config;
}

bool failedCountIs(std::size_t n) {
    return platform::RunLoop::runUntil([n] { return Tallock::shared()->networkManager->failedBatches().size() == n; },
                                       10);
}

void flushAndWait() {
    std::atomic<int> calls{0};
    Tallock::flush([&] { ++calls; });
    // Long enough for a loaded machine under a sanitizer; a healthy flush ends at once.
    if (!platform::RunLoop::runUntil([&] { return calls.load() > 0; }, 120)) std::exit(5);
}

int crash(const std::string& how, int failed, int buffered, const std::string& url) {
    Tallock::setup(configFor(url, 2, 0));
    for (int i = 0; i < failed; ++i) {
        for (char half : {'a', 'b'}) {
            std::string name = std::to_string(i);
            name.insert(name.begin(), 'f');
            name.push_back(half);
            Tallock::track(event(name));
        }
        if (!failedCountIs(static_cast<std::size_t>(i + 1))) return 2;
    }
    for (int i = 0; i < buffered; ++i) Tallock::track(event("buffered"));
    if (how == "segv") ::raise(SIGSEGV);
    if (how == "throw") throw std::runtime_error("uncaught");
    std::puts("ready");
    std::fflush(stdout);
    platform::RunLoop::main()->run();  // until SIGUSR1 arrives
    return 3;
}

int quit(const std::string& url) {
    Tallock::setup(configFor(url, 2, 1));
    Tallock::track(event("q1"));
    Tallock::track(event("q2"));
    if (!failedCountIs(1)) return 2;
    Tallock::track(event("q3"));
    flushAndWait();  // q3 fails twice meanwhile
    return 0;
}

int send(const std::string& url) {
    // Before set-up: the event is dropped and the flush ends at once.
    Tallock::track(event("dropped"));
    bool flushed = false;
    Tallock::flush([&] { flushed = true; });
    if (!flushed) return 3;
    auto config = configFor(url, 2, 1);
    Tallock::setup(config);
    Tallock::setup(configFor("http://127.0.0.1:1", 1, 0));  // ignored
    if (Tallock::shared()->_config != config) return 4;
    Tallock::track(event("fresh"));
    flushAndWait();  // delivered, then the cached batches, each as its own request
    return 0;
}

// Sends a batch of `names[0]` and `names[1]` to `deadURL`, where it fails, and keeps it in
// the cache file with a flush; then sends `names[2]` and `names[3]` to `url`: once they are
// delivered, the failed batch goes out again. The configuration set up, or none when the
// first batch did not fail.
TallockConfigPtr keepAFailedBatchThenSendTo(const std::string& deadURL, const std::string& url,
                                            const std::array<const char*, 4>& names) {
    auto config = configFor(deadURL, 2, 0);
    Tallock::setup(config);
    Tallock::track(event(names[0]));
    Tallock::track(event(names[1]));
    if (!failedCountIs(1)) return nullptr;
    flushAndWait();
    config->ostrelURL = url;
    Tallock::track(event(names[2]));
    Tallock::track(event(names[3]));
    return config;
}

int recover(const std::string& deadURL, const std::string& url, const std::string& how) {
    if (!keepAFailedBatchThenSendTo(deadURL, url, {"r1", "r2", "r3", "r4"})) return 2;
    if (!platform::RunLoop::runUntil([] { return Tallock::shared()->networkManager->undeliveredBatches().empty(); },
                                     10))
        return 3;
    if (how == "flush") flushAndWait();
    else Tallock::storeUnsent();
    return 0;
}

int resend(const std::string& deadURL, const std::string& slowURL, const std::string& how) {
    // The slow collector holds the failed batch sent again.
    auto config = keepAFailedBatchThenSendTo(deadURL, slowURL, {"k1", "k2", "d1", "d2"});
    if (!config) return 2;
    auto& network = Tallock::shared()->networkManager;
    if (!platform::RunLoop::runUntil(
            [&] { return network->failedBatches().empty() && network->undeliveredBatches().size() == 1; }, 10))
        return 3;
    network->requestQueue->sync([] {});  // its request is made: a new URL is not read for it
    if (how == "failing") {
        config->ostrelURL = deadURL;
        Tallock::track(event("c1"));
    }
    flushAndWait();
    std::puts("flushed");
    std::fflush(stdout);
    platform::RunLoop::main()->run();  // until killed
    return 4;
}

int start(const std::string& url) {
    Tallock::setup(configFor(url, 2, 0));
    std::puts("set up");
    std::fflush(stdout);
    platform::RunLoop::main()->run();  // until killed
    return 4;
}

int race(const std::string& url) {
    Tallock::setup(configFor(url, 2, 0));
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::atomic<int> started{0};
    auto repeat = [&](void (*step)()) {
        return std::thread([&, step] {
            ++started;
            while (started.load() < 2) {}  // both begin together
            for (int i = 0; i < 200000; ++i) step();
            std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
        });
    };
    std::thread flusher = repeat([] { Tallock::flush([] {}); });
    std::thread storer = repeat([] { Tallock::storeUnsent(); });
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == 2; })) std::_Exit(6);
    lock.unlock();
    flusher.join();
    storer.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crash" && argc == 6) return crash(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "quit" && argc == 3) return quit(argv[2]);
    if (mode == "send" && argc == 3) return send(argv[2]);
    if (mode == "recover" && argc == 5) return recover(argv[2], argv[3], argv[4]);
    if (mode == "resend" && argc == 5) return resend(argv[2], argv[3], argv[4]);
    if (mode == "start" && argc == 3) return start(argv[2]);
    if (mode == "race" && argc == 3) return race(argv[2]);
    std::fputs("usage: tallock_probe crash|quit|send|recover|resend|start|race ...\n", stderr);
    return 64;
}
