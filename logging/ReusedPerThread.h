// An object each thread keeps from call to call, so that the texts in it keep their
// memory instead of being allocated for every log line. A call made while the thread's
// object is out (a log call from inside a formatter, a line built while another is being
// written), or made as the thread ends after the object is destroyed, gets a fresh object
// of its own.
#pragma once
#include <optional>

#include "logging/PerThread.h"

namespace Scribe {

template <class T>
class ReusedPerThread {
public:
    ReusedPerThread() : reused_(freeSlot()) {
        if (reused_) reused_->inUse = true;
    }
    ~ReusedPerThread() {
        if (reused_) reused_->inUse = false;
    }
    ReusedPerThread(const ReusedPerThread&) = delete;
    ReusedPerThread& operator=(const ReusedPerThread&) = delete;

    T& get() {
        if (reused_) return reused_->value;
        if (!own_) own_.emplace();
        return *own_;
    }

private:
    struct Slot {
        T value;
        bool inUse = false;
    };
    // The thread's object when it is there and not out already.
    static Slot* freeSlot() {
        Slot* slot = PerThread<Slot>::mine();
        return slot && !slot->inUse ? slot : nullptr;
    }

    Slot* reused_;          // the thread's object, when this call has it
    std::optional<T> own_;  // made only for a nested call, so the usual call makes no object
};

}  // namespace Scribe
