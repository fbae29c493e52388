// The three roles around the unsent-event cache: sources of batches to store, the
// object that stores them on a crash, and the object that reads them back.
#pragma once
#include <optional>
#include <vector>

#include "platform/base/Data.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace TallockSDK {

class CacheDataDelegate {
public:
    using Batches = std::optional<std::vector<platform::Data>>;

    virtual ~CacheDataDelegate() = default;
    // The batches (JSON arrays of events) to keep; none when there is nothing, or when the
    // source could not be read.
    virtual Batches dataToCache() = 0;
    // What a crash store collects: the answer of `dataToCache()`, or none when the source
    // could not be read (its lock was not had in time), which a store must tell apart from
    // a source with nothing to keep.
    virtual std::optional<Batches> dataToCacheIfReadable() { return dataToCache(); }
};

// How long a crash store waits for a source's lock. The crashed thread may hold it and
// never let go, and the whole store must end well within the crash watchdog. A live holder
// lets go when it is done, but threads that find the lock free take it first: the store
// gets it once it has waited a millisecond and every thread that waited longer has been
// given it, at most one such gift a millisecond, so its wait grows with the contenders.
inline constexpr double crashStoreLockPatience = 0.5;

// Runs `read()` for a crash store, holding `lock`. When it does not come free within the
// patience, its holder is most likely the crashed thread, stopped in the middle of a
// change: nothing is read then (none), as that state cannot be read safely.
template <class Read>
auto readForCrashStore(platform::DispatchSemaphore& lock, Read&& read) -> std::optional<decltype(read())> {
    if (lock.wait(platform::DispatchTime::now() + crashStoreLockPatience) != platform::DispatchTimeoutResult::success)
        return std::nullopt;
    struct Release {
        platform::DispatchSemaphore& lock;
        ~Release() { lock.signal(); }
    } release{lock};
    return read();
}

class CrashDelegate {
public:
    virtual ~CrashDelegate() = default;
    virtual void storeLogs() = 0;
};

class CacheReadable {
public:
    virtual ~CacheReadable() = default;
    virtual std::optional<std::vector<platform::Data>> readCachedLogs() = 0;
};

}  // namespace TallockSDK
