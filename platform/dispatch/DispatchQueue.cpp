// Queues: FIFOs of blocks that hand themselves to their target (another queue, the pool,
// or the main run loop) as a "drain". A serial queue has at most one drain in flight; a
// concurrent queue hands over each block separately and holds back barriers until the
// queue is empty of running blocks.
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/base/Fatal.h"
#include "platform/base/NoDestructor.h"
#include "platform/dispatch/DeadlineScheduler.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/ExecutionContext.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

namespace platform {

using detail::BlockingScope;
using detail::QueueScope;

namespace {

// A serial queue on another queue yields after this many blocks, so queues sharing that
// target take turns. On the pool it keeps its thread: other queues get other threads.
constexpr int kDrainBatch = 32;

// Runs one block. An exception that escapes it ends the process through `fatal`. The block is
// destroyed before the group is left, so a wait on the group returns only after the block's
// captures are released.
void runItem(DispatchQueue::Item& item) {
    try {
        item.work();
    } catch (const std::exception& e) {
        fatal(std::string("exception escaped a dispatched block: ") + e.what());
    } catch (...) {
        fatal("exception escaped a dispatched block");
    }
    item.work = nullptr;
    if (item.group) item.group->leave();
}

// Gives the labels of the global queues. `unspecified`, and any value not listed, reads as
// "default".
std::string qosName(DispatchQoS qos) {
    switch (qos) {
        case DispatchQoS::background: return "background";
        case DispatchQoS::utility: return "utility";
        case DispatchQoS::userInitiated: return "user-initiated";
        case DispatchQoS::userInteractive: return "user-interactive";
        default: return "default";
    }
}

}  // namespace

// An inactive queue starts with one suspension that only `activate` removes, so nothing runs until
// then. `isSuspended` and `resume` leave that one out.
DispatchQueue::DispatchQueue(std::string label, DispatchQoS qos, Kind kind, DispatchQueuePtr target, bool inactive)
    : label_(std::move(label)), qos_(qos), kind_(kind), target_(std::move(target)) {
    if (inactive) {
        inactive_ = true;
        suspendCount_ = 1;
    }
}

DispatchQueue::~DispatchQueue() = default;

// Without a target the queue runs on the global queue of its QoS, and `unspecified` picks the
// default one. The queue is serial unless `concurrent` is among the attributes.
DispatchQueuePtr DispatchQueue::create(std::string label, DispatchQoS qos, Attributes attributes,
                                       DispatchQueuePtr target) {
    if (!target) target = global(qos == DispatchQoS::unspecified ? DispatchQoS::default_ : qos);
    Kind kind = attributes.contains(Attributes::concurrent) ? Kind::concurrent : Kind::serial;
    return DispatchQueuePtr(new DispatchQueue(std::move(label), qos, kind, std::move(target),
                                              attributes.contains(Attributes::initiallyInactive)));
}

// The main queue has no target. Its blocks wait in `items_` until the main run loop calls
// `drainMainQueue`.
const DispatchQueuePtr& DispatchQueue::main() {
    // Never destroyed, like the global queues: blocks may be in flight at exit.
    static const NoDestructor<DispatchQueuePtr> queue(
        new DispatchQueue("main-thread", DispatchQoS::userInteractive, Kind::main, nullptr, false));
    return *queue;
}

// Five root queues are made once, one per QoS class, in the order of `classes`.
const DispatchQueuePtr& DispatchQueue::global(DispatchQoS qos) {
    static const DispatchQoS classes[] = {DispatchQoS::background, DispatchQoS::utility, DispatchQoS::default_,
                                          DispatchQoS::userInitiated, DispatchQoS::userInteractive};
    static const NoDestructor<std::vector<DispatchQueuePtr>> queues([] {
        std::vector<DispatchQueuePtr> made;
        for (auto c : classes)
            made.emplace_back(new DispatchQueue("global-queue." + qosName(c), c, Kind::root, nullptr, false));
        return made;
    }());
    // A QoS outside `classes` (such as `unspecified`) falls through to index 2, the `default_`
    // queue.
    for (std::size_t i = 0; i < std::size(classes); ++i)
        if (classes[i] == qos) return (*queues)[i];
    return (*queues)[2];
}

// Submitting

void DispatchQueue::async(std::function<void()> work, DispatchWorkItemFlags flags) {
    enqueue(Item{std::move(work), flags.contains(DispatchWorkItemFlags::barrier), nullptr});
}

void DispatchQueue::async(const DispatchGroupPtr& group, std::function<void()> work, DispatchWorkItemFlags flags) {
    // The group is entered before the block is queued, so a wait on the group cannot end before
    // this block has run. `runItem` leaves the group afterwards.
    if (group) group->enter();
    enqueue(Item{std::move(work), flags.contains(DispatchWorkItemFlags::barrier), group});
}

void DispatchQueue::async(const DispatchWorkItemPtr& item) {
    enqueue(Item{[item] { item->perform(); }, item->flags().contains(DispatchWorkItemFlags::barrier), nullptr});
}

// Returns how many blocks were waiting in this queue when the block joined. A block already taken
// out to run is not counted, and a root queue always reports 0.
std::size_t DispatchQueue::asyncCountingAhead(std::function<void()> work) {
    std::size_t ahead = 0;
    enqueue(Item{std::move(work), false, nullptr}, &ahead);
    return ahead;
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::function<void()> work, DispatchWorkItemFlags flags) {
    // Holding `self` keeps the queue alive until the deadline. At the deadline the block is queued
    // like any `async`, so it goes behind whatever is waiting then.
    auto self = shared_from_this();
    detail::DeadlineScheduler::shared().schedule(
        deadline, [self, work = std::move(work), flags]() mutable { self->async(std::move(work), flags); });
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> work, DispatchWorkItemFlags flags) {
    asyncAfter(DispatchTime::now() + seconds, std::move(work), flags);
}

void DispatchQueue::asyncAfter(DispatchTime deadline, const DispatchWorkItemPtr& item) {
    auto self = shared_from_this();
    detail::DeadlineScheduler::shared().schedule(deadline, [self, item] { self->async(item); });
}

// The caller holds `mutex_`. Only this queue's own count is checked; a suspended target stops the
// work on its own level.
bool DispatchQueue::runnableLocked() const { return suspendCount_ == 0; }

void DispatchQueue::enqueue(Item item, std::size_t* ahead) {
    if (ahead) *ahead = 0;
    // A root queue keeps no FIFO: each block goes straight to the pool, so blocks may run in any
    // order and at the same time. `QueueScope` makes `isCurrent` and `current` see this queue
    // while the block runs.
    if (kind_ == Kind::root) {
        detail::ThreadPool::shared().submit([this, item = std::move(item)]() mutable {
            QueueScope scope(this);
            runItem(item);
        });
        return;
    }
    std::unique_lock lock(mutex_);
    const bool wasEmpty = items_.empty();
    if (ahead) *ahead = items_.size();
    items_.push_back(std::move(item));
    if (kind_ == Kind::main) {
        lock.unlock();
        // Only the first block of a burst wakes the loop: the loop checks for waiting
        // blocks before it sleeps, so later ones are seen without a wake-up each.
        if (wasEmpty) RunLoop::main()->wakeUp();
    } else if (kind_ == Kind::serial) {
        // The serial and concurrent paths may release `lock` before they return.
        scheduleLocked(lock);
    } else {
        pumpConcurrentLocked(lock);
    }
}

void DispatchQueue::submitToTarget(std::function<void()> work) {
    // What the target does with the drain depends on its kind: the pool runs it at once, while a
    // serial target queues it behind its own blocks.
    target_->enqueue(Item{std::move(work), false, nullptr});
}

// Serial: hands one drain to the target when there is work and none is in flight.
void DispatchQueue::scheduleLocked(std::unique_lock<std::mutex>& lock) {
    // `busy_` is set under the lock, so an `enqueue` that comes in meanwhile sees a drain in
    // flight and does not submit a second one. The lock is released only on the path that submits.
    if (busy_ || items_.empty() || !runnableLocked()) return;
    busy_ = true;
    lock.unlock();
    submitToTarget([self = shared_from_this()] { self->drainSerial(); });
}

// Runs blocks one at a time. When the queue is empty or suspended it clears `busy_` under the
// lock, so the next `enqueue` or `resume` starts a new drain.
void DispatchQueue::drainSerial() {
    QueueScope scope(this);
    for (int n = 0;; ++n) {
        std::unique_lock lock(mutex_);
        if (items_.empty() || !runnableLocked()) {
            busy_ = false;
            return;
        }
        // After 32 blocks on a non-root target, the drain puts itself back behind the target's
        // other blocks. `busy_` stays true, so no second drain starts. For example, two serial
        // queues on one serial target take turns in runs of 32.
        if (n == kDrainBatch && target_->kind_ != Kind::root) {
            lock.unlock();
            submitToTarget([self = shared_from_this()] { self->drainSerial(); });
            return;
        }
        // The block leaves the queue under the lock but runs without it, so the block may itself
        // queue more blocks on this queue.
        Item item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        runItem(item);
    }
}

// Concurrent: starts every block that may start now, in order; a barrier waits for the
// running blocks and keeps later ones waiting until it is done.
void DispatchQueue::pumpConcurrentLocked(std::unique_lock<std::mutex>& lock) {
    while (runnableLocked() && !items_.empty() && !barrierRunning_) {
        bool barrier = items_.front().barrier;
        // A barrier at the front waits until `running_` reaches 0. Each block that finishes calls
        // this pump again, and the last one starts the barrier.
        if (barrier && running_ > 0) return;
        Item item = std::move(items_.front());
        items_.pop_front();
        ++running_;
        if (barrier) barrierRunning_ = true;
        // The lock is dropped while the target takes its own lock. It is taken again before the
        // loop tests the queue's state, which may have changed meanwhile.
        lock.unlock();
        submitToTarget([self = shared_from_this(), item = std::move(item)]() mutable {
            self->runConcurrentItem(std::move(item));
        });
        lock.lock();
    }
}

void DispatchQueue::runConcurrentItem(Item item) {
    bool barrier = item.barrier;
    {
        // The scope closes before `finishConcurrentItem`, so this queue is no longer on the
        // thread's stack while the next blocks are handed out.
        QueueScope scope(this);
        runItem(item);
    }
    finishConcurrentItem(barrier);
}

void DispatchQueue::finishConcurrentItem(bool barrier) {
    std::unique_lock lock(mutex_);
    --running_;
    if (barrier) barrierRunning_ = false;
    pumpConcurrentLocked(lock);
}

// The main queue

std::size_t DispatchQueue::drainMainQueue() {
    // The block count is read once under the lock. Each later step takes the lock again and stops
    // early if the queue emptied or was suspended.
    auto& queue = *main();
    std::size_t waiting;
    {
        std::lock_guard lock(queue.mutex_);
        waiting = queue.items_.size();
    }
    // Only what was waiting at the start: blocks added meanwhile wait for the next turn
    // of the loop, so timers and sources are not starved.
    std::size_t ran = 0;
    for (; ran < waiting; ++ran) {
        std::unique_lock lock(queue.mutex_);
        if (queue.items_.empty() || !queue.runnableLocked()) break;
        Item item = std::move(queue.items_.front());
        queue.items_.pop_front();
        lock.unlock();
        QueueScope scope(&queue);
        runItem(item);
    }
    return ran;
}

// A suspended main queue reports no work, so the loop may sleep even with blocks waiting.
bool DispatchQueue::mainQueueHasWork() {
    auto& queue = *main();
    std::lock_guard lock(queue.mutex_);
    return !queue.items_.empty() && queue.runnableLocked();
}

// Sync

bool DispatchQueue::tryAcquire(bool exclusive) {
    {
        // Takes the queue for a `sync` caller without queuing: on a serial queue this marks a
        // drain as in flight, and on a concurrent queue it counts a running block, as a barrier
        // when exclusive. It fails if anything is queued, so `sync` never jumps ahead of waiting
        // blocks.
        std::lock_guard lock(mutex_);
        switch (kind_) {
            case Kind::root: return true;
            case Kind::main: return false;
            case Kind::serial:
                if (busy_ || !items_.empty() || !runnableLocked()) return false;
                busy_ = true;
                break;
            case Kind::concurrent:
                if (barrierRunning_ || !items_.empty() || !runnableLocked()) return false;
                if (exclusive && running_ > 0) return false;
                ++running_;
                if (exclusive) barrierRunning_ = true;
                break;
        }
    }
    // Each level up the chain is taken non-exclusively. A root queue always succeeds and the main
    // queue never does.
    if (target_->tryAcquire(false)) return true;
    // Only this level is undone, because the target was not taken.
    release(exclusive, /*releaseTarget=*/false);
    return false;
}

// Undoes `tryAcquire` on every level up to the root. On a serial queue `scheduleLocked` then
// starts a drain for blocks that were queued while the queue was held.
void DispatchQueue::release(bool exclusive, bool releaseTarget) {
    if (kind_ == Kind::root) return;
    {
        std::unique_lock lock(mutex_);
        if (kind_ == Kind::serial) {
            busy_ = false;
            scheduleLocked(lock);
        } else {
            --running_;
            if (exclusive) barrierRunning_ = false;
            pumpConcurrentLocked(lock);
        }
    }
    if (releaseTarget) target_->release(false, true);
}

void DispatchQueue::syncRun(std::function<void()>& body, DispatchWorkItemFlags flags) {
    // Serial queues, the main queue and barriers on concurrent queues need the queue to
    // themselves.
    bool exclusive = kind_ == Kind::serial || kind_ == Kind::main ||
                     (kind_ == Kind::concurrent && flags.contains(DispatchWorkItemFlags::barrier));
    auto& stack = detail::queueStack();
    auto onStack = [&stack](const DispatchQueue* q) { return std::find(stack.begin(), stack.end(), q) != stack.end(); };

    // Waiting for a queue that can only run after the caller returns would never end.
    if (!exclusive && onStack(this)) {
        body();  // a plain block on a concurrent queue it already runs on
        return;
    }
    std::vector<const DispatchQueue*> chain;
    // Walks this queue and its targets. Any serial level already held by this thread (for the main
    // queue, being on the main thread) ends the process, and so does this queue itself when
    // exclusive. Example: `sync` onto queue Q, whose target is serial A, from a block running on
    // A.
    for (const DispatchQueue* q = this; q; q = q->target_.get()) {
        chain.push_back(q);
        bool serial = q->kind_ == Kind::serial || q->kind_ == Kind::main;
        bool held = q->kind_ == Kind::main ? Thread::isMainThread() : onStack(q);
        if (held && (serial || (q == this && exclusive)))
            fatal("sync onto queue \"" + label_ + "\" from a block already running on \"" + q->label_ +
                  "\" would deadlock");
    }

    // Fast path: the body runs on the caller's thread with the whole chain current. An exception
    // is held until `release` has run, so the queues are not left taken.
    if (kind_ != Kind::main && tryAcquire(exclusive)) {
        std::exception_ptr failure;
        {
            QueueScope scope(chain);
            try {
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        release(exclusive, true);
        if (failure) std::rethrow_exception(failure);
        return;
    }

    // Busy: queue the block and wait for it to run in its turn on the queue's thread.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
    // The queued block refers to the caller's locals, which stay alive because the caller waits
    // below until `done`. It is queued as a barrier when an exclusive `sync` targets a concurrent
    // queue.
    enqueue(Item{[&] {
                     try {
                         body();
                     } catch (...) {
                         failure = std::current_exception();
                     }
                     std::lock_guard lock(m);
                     done = true;
                     cv.notify_one();
                 },
                 exclusive && kind_ == Kind::concurrent, nullptr});
    {
        BlockingScope blocking;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    if (failure) std::rethrow_exception(failure);
}

void DispatchQueue::sync(const DispatchWorkItemPtr& item) {
    sync(item->flags(), [&item] { item->perform(); });
}

// Suspension

void DispatchQueue::suspend() {
    // Suspensions add up. A block already running finishes, but no new drain or block starts until
    // the count returns to 0.
    if (kind_ == Kind::root) return;  // the global queues cannot be suspended
    std::lock_guard lock(mutex_);
    ++suspendCount_;
}

bool DispatchQueue::isSuspended() const {
    for (const DispatchQueue* queue = this; queue; queue = queue->target_.get()) {
        std::lock_guard lock(queue->mutex_);
        // Any suspended level on the chain counts, except an inactive queue's initial suspension.
        if (queue->suspendCount_ > (queue->inactive_ ? 1 : 0)) return true;
    }
    return false;
}

void DispatchQueue::resume() {
    if (kind_ == Kind::root) return;
    std::unique_lock lock(mutex_);
    // For example, an inactive queue suspended once has a count of 2. `resume` brings it to 1, and
    // it stays waiting for `activate`.
    if (suspendCount_ - (inactive_ ? 1 : 0) <= 0) fatal("queue \"" + label_ + "\" resumed more often than suspended");
    --suspendCount_;
    wakeLocked(lock);
}

void DispatchQueue::activate() {
    std::unique_lock lock(mutex_);
    // Activating twice has no further effect.
    if (!inactive_) return;
    inactive_ = false;
    --suspendCount_;
    wakeLocked(lock);
}

// Restarts work after the count reaches 0. On the main-queue path the lock is released before the
// run loop is woken.
void DispatchQueue::wakeLocked(std::unique_lock<std::mutex>& lock) {
    if (!runnableLocked()) return;
    if (kind_ == Kind::serial) scheduleLocked(lock);
    else if (kind_ == Kind::concurrent) pumpConcurrentLocked(lock);
    else if (kind_ == Kind::main) {
        lock.unlock();
        RunLoop::main()->wakeUp();
    }
}

// Where code runs

std::any DispatchQueue::specific(const void* key) const {
    std::lock_guard lock(mutex_);
    auto found = specifics_.find(key);
    return found == specifics_.end() ? std::any() : found->second;
}

std::any DispatchQueue::currentSpecificValue(const void* key) {
    auto& stack = detail::queueStack();
    // The search starts at the innermost queue running on this thread, or at the main queue on the
    // main thread when none is, and walks the targets until a key is found.
    const DispatchQueue* start = stack.empty() ? (Thread::isMainThread() ? main().get() : nullptr) : stack.back();
    for (const DispatchQueue* q = start; q; q = q->target_.get()) {
        std::any value = q->specific(key);
        if (value.has_value()) return value;
    }
    return {};
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::main) return Thread::isMainThread();
    auto& stack = detail::queueStack();
    return std::find(stack.begin(), stack.end(), this) != stack.end();
}

bool DispatchQueue::isCurrent(const DispatchQueuePtr& queue) { return queue && queue->isCurrent(); }

DispatchQueuePtr DispatchQueue::current() {
    auto& stack = detail::queueStack();
    if (stack.empty()) return Thread::isMainThread() ? main() : nullptr;
    // `shared_from_this` works because `create`, `main` and `global` each place the queue in a
    // shared pointer.
    return const_cast<DispatchQueue*>(stack.back())->shared_from_this();
}

std::string DispatchQueue::currentLabel() {
    auto queue = current();
    return queue ? queue->label_ : std::string();
}

void DispatchQueue::concurrentPerform(std::size_t iterations, const std::function<void(std::size_t)>& body) {
    if (iterations == 0) return;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < iterations;) body(i);
    };
    // The caller works as well. For example, 10 iterations on 4 cores give 3 helpers on the
    // default global queue plus the caller, and each takes the next index until it reaches 10.
    // When `hardware_concurrency` is 0, this gives no helpers.
    std::size_t helpers = std::min<std::size_t>(iterations, std::max(1u, std::thread::hardware_concurrency())) - 1;
    auto group = DispatchGroup::create();
    for (std::size_t i = 0; i < helpers; ++i) global()->async(group, work);
    work();
    // The wait keeps `next` and `body` alive until every helper has finished.
    group->wait();
}

void dispatchPrecondition(const DispatchPredicate& predicate, std::source_location where) {
    const auto& queue = predicate.queue;
    switch (predicate.kind) {
        // `onQueueAsBarrier` is checked here the same way as `onQueue`. A null queue counts as not
        // current, so `onQueue` with a null queue ends the process while `notOnQueue` passes.
        case DispatchPredicate::Kind::onQueue:
        case DispatchPredicate::Kind::onQueueAsBarrier:
            if (!DispatchQueue::isCurrent(queue))
                fatal("expected to run on queue \"" + (queue ? queue->label() : std::string()) + "\"", where);
            break;
        case DispatchPredicate::Kind::notOnQueue:
            if (DispatchQueue::isCurrent(queue))
                fatal("expected not to run on queue \"" + queue->label() + "\"", where);
            break;
    }
}

}  // namespace platform
