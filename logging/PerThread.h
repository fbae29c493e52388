// A thread's own object, kept from call to call, that a call made while the thread ends
// finds gone once the thread's end has destroyed it: a thread-local object made before it
// is destroyed after it, and may still log from its destructor. Such a call then uses an
// object of its own instead (a fresh local one, say).
#pragma once

namespace Scribe {

// `Use` tells apart two uses of the same type, so that each has its own object.
template <class T, class Use = T>
class PerThread {
public:
    // The calling thread's object (made at the thread's first call), or null once the
    // thread's end has destroyed it.
    static T* mine() {
        if (gone_) return nullptr;
        thread_local Holder holder;
        return &holder.value;
    }

private:
    struct Holder {
        T value{};
        ~Holder() { gone_ = true; }
    };
    // Constant-initialised, so it is read without the guarded start of a thread-local object.
    static constinit inline thread_local bool gone_ = false;
};

}  // namespace Scribe
