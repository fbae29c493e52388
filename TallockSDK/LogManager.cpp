// The event buffer with its two semaphores: `notFull` counts free places, `mutex`
// makes every change and every emptying exclusive.
#include "TallockSDK/LogManager.h"

#include "TallockSDK/NetworkManager.h"
#include "platform/base/Fatal.h"

namespace TallockSDK {

namespace {
// The message opens "Error[LogManager" and each caller's tail closes the bracket; platform::fatal
// does not return, so callers need no path after it.
[[noreturn]] void brokenInvariant(const char* tail) { platform::fatal(std::string("Error[LogManager") + tail); }

}  // namespace

std::shared_ptr<LogManager> LogManager::create(const TallockConfig& config) {
    auto manager = std::make_shared<LogManager>(config.logCapacity);
    // The timer holds the manager for as long as the timer lives: the life of the process.
    manager->timer = platform::Timer::scheduledTimer(config.uploadTimeInterval, true,
                                                     [manager](platform::Timer&) { manager->popLogTimely(); });
    return manager;
}

// `notFull` starts at the capacity, so `push` blocks once that many events sit in the buffer until
// a `pop` signals their places back.
LogManager::LogManager(int capacity) : notFull(capacity), capacity(capacity) {
    uploadLoglist.reserve(static_cast<std::size_t>(capacity));
}

void LogManager::push(const Event& event) {
    // A free place is waited for before `mutex` is taken, so a push blocked on a full buffer does
    // not hold off the timer's `pop`, which gives the places back.
    notFull.wait();
    EventPtr instance = pooledInstance(event);
    mutex.wait();
    uploadLoglist.push_back(std::move(instance));
    // The push that fills the buffer empties it at once, under the same hold of `mutex`; with
    // capacity 3 the third push uploads all three events.
    if (static_cast<int>(uploadLoglist.size()) == capacity) pop(nullptr);
    mutex.signal();
}

void LogManager::pop(std::function<void()> completion) {
    if (uploadLoglist.empty()) {
        if (completion) completion();
        return;
    }
    // The upload comes before the instances go back to the pool: `upload` encodes the events
    // before it returns, so no returned instance is read afterwards.
    uploadLogs(std::move(completion));
    auto pool = logPoolDelegate.lock();
    if (!pool) brokenInvariant("]: No logPool is initiallized.");
    for (const EventPtr& instance : uploadLoglist) {
        pool->dispatchQueue->sync([&] { pool->returnInstance(instance); });
        // One signal for each instance given back, so the free places rise by exactly the number
        // of events emptied.
        notFull.signal();
    }
    uploadLoglist.clear();
}

// `pop` expects `mutex` held, so the timer takes it here.
void LogManager::popLogTimely() {
    mutex.wait();
    pop(nullptr);
    mutex.signal();
}

void LogManager::uploadLogs(std::function<void()> completion) {
    auto network = networkDelegate.lock();
    if (!network) brokenInvariant("]: No networkDelegate is initiallized");
    network->upload(uploadLoglist, std::move(completion));
}

EventPtr LogManager::pooledInstance(const Event& event) {
    auto pool = logPoolDelegate.lock();
    if (!pool) brokenInvariant("]: No logPool is initiallized.");
    EventPtr instance = pool->get(event);
    if (!instance) brokenInvariant("]: No more instance in logPool.");
    return instance;
}

std::optional<platform::Data> LogManager::bufferedBatch() const {
    if (uploadLoglist.empty()) return std::nullopt;
    try {
        return encodeBatch(uploadLoglist);
    } catch (...) {
        return std::nullopt;
    }
}

// Gives none both when the buffer is empty and when `mutex` was not had in time; only
// `dataToCacheIfReadable` tells the two apart.
CacheDataDelegate::Batches LogManager::dataToCache() { return dataToCacheIfReadable().value_or(std::nullopt); }

std::optional<CacheDataDelegate::Batches> LogManager::dataToCacheIfReadable() {
    // A crash store waits at most `crashStoreLockPatience` for `mutex`; a failed encoding counts
    // as an empty buffer.
    return readForCrashStore(mutex, [this]() -> Batches {
        auto batch = bufferedBatch();
        if (!batch) return std::nullopt;
        return std::vector<platform::Data>{std::move(*batch)};
    });
}

}  // namespace TallockSDK
