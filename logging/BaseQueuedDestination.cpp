// Moving the filter, format and write steps of a line onto the destination's queue.
#include "logging/BaseQueuedDestination.h"

#include <cxxabi.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "logging/PerThread.h"
#include "logging/Scribe.h"
#include "platform/base/LastWords.h"
#include "platform/dispatch/DispatchQueue.h"

namespace Scribe {

namespace {

// Lines gather in blocks of this size, and the queue takes them once one is full: a
// logging thread that is never made to meet the queue's thread line by line, and writes
// of this size.
constexpr std::size_t kBlockBytes = 64 * 1024;
// The queue looks at the gathering lines this often while it waits for a full block, and
// takes them early when none came since its last look (the logging side has gone quiet).
// It looks instead of being woken: a wake-up would be a system call on the logging thread.
constexpr auto kLookInterval = std::chrono::microseconds(200);
// The longest the queue holds lines back waiting for a full block, so a slow stream of
// lines still reaches its destination soon and other work on the queue gets its turn.
constexpr auto kLongestHold = std::chrono::milliseconds(2);
// Written blocks kept for reuse.
constexpr std::size_t kSpareBlocks = 4;
// Past this many bytes of lines waiting, the logging thread writes them itself: the
// memory held stays bounded whatever the rate, and no line is dropped.
constexpr std::size_t kMostWaitingBytes = 4 * 1024 * 1024;
// How often the last words look whether the writing is free or held by the ending thread.
constexpr auto kLastWordsLook = std::chrono::milliseconds(2);
// The end of the last words' time kept for the line that says why the process ends: they
// stop writing waiting lines this long before the end.
constexpr auto kLastWordsMessageTime = std::chrono::milliseconds(50);
// A logging thread's pause while they run.
constexpr auto kLastWordsPause = std::chrono::milliseconds(1);

// A written block worth keeping: room for a block's worth, and not grown far past it by
// a very long line or a great many short ones.
template <class Block>
bool isOrdinary(const Block& block) {
    const auto room = block.text.capacity();
    return room >= kBlockBytes && room <= 2 * kBlockBytes && block.lines.capacity() <= kBlockBytes / 16;
}

// What a kept record holds, roughly: for the bound on what waits.
std::size_t recordBytes(const LogDetails& details) {
    return sizeof(LogDetails) + details.message.size() + details.functionName.size() + details.fileName.size();
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The logging threads hold the lock only to append a line. Sleeping until one is done
// would make that thread wake this one on unlock, a trip through the kernel on the
// logging side, so the queue spins briefly first.
std::unique_lock<std::mutex> lockSpinningBriefly(std::mutex& mutex) {
    for (int attempt = 0; attempt < 256; ++attempt) {
        if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
        pauseBriefly();
    }
    return std::unique_lock(mutex);
}

// Runs what follows a writer's lines (a flush's completion). One that throws is not
// reported, as work left for after the writing is not: those after it still run, and the
// writer that runs it, which may be another thread's or a queue's, goes on.
void runDroppingFailure(const std::function<void()>& then) {
    try {
        then();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {}
}

}  // namespace

BaseQueuedDestination::QueueSetting&
BaseQueuedDestination::QueueSetting::operator=(std::shared_ptr<platform::DispatchQueue> queue) {
    queue_.write([&](std::shared_ptr<platform::DispatchQueue>& current) {
        const auto assignments = state_.load(std::memory_order_relaxed) / 2 + 1;
        state_.store(assignments * 2 + (queue != nullptr ? 1 : 0), std::memory_order_release);
        current = std::move(queue);
    });
    return *this;
}

std::pair<std::shared_ptr<platform::DispatchQueue>, std::uint64_t>
BaseQueuedDestination::QueueSetting::getWithSetting() const {
    return queue_.read([&](const std::shared_ptr<platform::DispatchQueue>& current) {
        return std::pair(current, state_.load(std::memory_order_acquire));
    });
}

BaseQueuedDestination::~BaseQueuedDestination() {
    if (lastWordsTicket_) platform::removeLastWordsHandler(lastWordsTicket_);
}

namespace {

// How many destinations' writings the calling thread holds, and whether it has work to run
// once it holds none: what it does there may wait for any destination's writing. Kept apart
// from the work itself so that a line's path reads plain thread-local words, never the
// guarded start of a thread-local object.
constinit thread_local int writingsHeld = 0;
// How many destinations' turns the calling thread holds.
constinit thread_local int turnsHeld = 0;
// The destination whose queued work the calling thread runs (see `QueueWork`), if any.
constinit thread_local const void* queueWorkOf = nullptr;
constinit thread_local bool workLeft = false;
// How many pieces of work the calling thread has left so far: a drain lets go of its
// writing after a line that left some (see `writeBatch`).
constinit thread_local unsigned workLeftCount = 0;
// True while the calling thread runs the work left: a piece that takes and lets go of a
// writing adds what it leaves to the list being run, never runs the list again inside itself.
constinit thread_local bool runningWorkLeft = false;
// True while the calling thread does a rotation's work (see `RotationWork`).
constinit thread_local bool rotationWorkHere = false;

struct LeftWork {
    std::function<void()> run;
    bool rotationWork;  // left by a rotation's work: runs as part of it
};

// As the thread ends, once its list is gone, work left waits in a list made for it, which
// the run of the work frees.
constinit thread_local std::vector<LeftWork>* workLeftAtTheEnd = nullptr;

std::vector<LeftWork>& workLeftForLettingGo() {
    if (auto* mine = PerThread<std::vector<LeftWork>>::mine()) return *mine;
    if (!workLeftAtTheEnd) workLeftAtTheEnd = new std::vector<LeftWork>();
    return *workLeftAtTheEnd;
}

void runWorkLeftForLettingGo() {
    if (runningWorkLeft) return;
    runningWorkLeft = true;
    const bool outer = rotationWorkHere;
    while (workLeft) {
        auto work = std::move(workLeftForLettingGo());
        workLeftForLettingGo().clear();
        workLeft = false;
        for (auto& piece : work) {
            rotationWorkHere = piece.rotationWork;
            // Work left for after the writing has no caller left to report a failure to.
            runDroppingFailure(piece.run);
        }
    }
    delete workLeftAtTheEnd;
    workLeftAtTheEnd = nullptr;
    rotationWorkHere = outer;
    runningWorkLeft = false;
}

}  // namespace

BaseQueuedDestination::RotationWork::RotationWork() : outer_(rotationWorkHere) { rotationWorkHere = true; }

BaseQueuedDestination::RotationWork::~RotationWork() { rotationWorkHere = outer_; }

bool BaseQueuedDestination::inRotationWork() { return rotationWorkHere; }

BaseQueuedDestination::Turn::Turn(const BaseQueuedDestination& destination)
    : destination_(take(destination, false)), owns_(true) {}

BaseQueuedDestination::Turn::Turn(const BaseQueuedDestination& destination, std::try_to_lock_t)
    : destination_(take(destination, true)), owns_(destination_ != nullptr || destination.writesHere()) {}

const BaseQueuedDestination* BaseQueuedDestination::Turn::take(const BaseQueuedDestination& destination,
                                                               bool onlyIfFree) {
    if (destination.hasTurnHere()) {
        ++destination.turnDepth_;
        return &destination;
    }
    if (destination.writesHere()) return nullptr;  // inside a writer already, or saying the last words
    if (!onlyIfFree) destination.turnMutex_.lock();
    else if (!destination.turnMutex_.try_lock()) return nullptr;
    destination.turnHolder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    destination.turnDepth_ = 1;
    ++turnsHeld;
    return &destination;
}

BaseQueuedDestination::QueueWork::QueueWork(const BaseQueuedDestination& destination) : outer_(queueWorkOf) {
    queueWorkOf = &destination;
}

BaseQueuedDestination::QueueWork::~QueueWork() { queueWorkOf = outer_; }

bool BaseQueuedDestination::runsQueueWork() const { return queueWorkOf == this; }

bool BaseQueuedDestination::holdsAnotherTurn() const { return turnsHeld > 0 && !hasTurnHere(); }

BaseQueuedDestination::Turn::~Turn() { letGo(); }

void BaseQueuedDestination::Turn::letGo() {
    const auto* destination = std::exchange(destination_, nullptr);
    if (!destination || --destination->turnDepth_ > 0) return;
    destination->turnHolder_.store(std::thread::id(), std::memory_order_relaxed);
    destination->turnMutex_.unlock();
    --turnsHeld;
    destination->wakeWaitersOnceWriterIsDone();
    // What a thread holding another turn left rather than wait for this one.
    if (destination->leftForTurn_.load() && destination->leftForTurn_.exchange(false)) {
        auto self = std::const_pointer_cast<BaseQueuedDestination>(
            std::static_pointer_cast<const BaseQueuedDestination>(destination->shared_from_this()));
        self->afterWritingLetGo([self] { self->writeWaitingLines(self->jobLeftForTurn()); });
    }
}

BaseQueuedDestination::WritingJob BaseQueuedDestination::jobLeftForTurn() {
    auto job = writerOf(Take::untilNone);
    std::lock_guard lock(pendingMutex_);
    job.then = std::exchange(thenLeftForTurn_, {});
    return job;
}

BaseQueuedDestination::Writing::Writing(const BaseQueuedDestination& destination) : destination_(destination) {
    if (destination.writesHere()) {
        ++destination.writingDepth_;
        return;
    }
    destination.writingMutex_.lock();
    // Once the last words have begun the writing is theirs: any other thread stays out
    // until the process ends, waiting on nothing they could wait for.
    if (destination.lastWordsBegun_.load()) {
        destination.writingMutex_.unlock();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    destination.writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    destination.writingDepth_ = 1;
    ++writingsHeld;
}

BaseQueuedDestination::Writing::~Writing() {
    if (--destination_.writingDepth_ > 0) return;
    destination_.writer_.store(std::thread::id(), std::memory_order_relaxed);
    destination_.writingMutex_.unlock();
    if (--writingsHeld == 0 && workLeft) runWorkLeftForLettingGo();
}

void BaseQueuedDestination::afterWritingLetGo(std::function<void()> work) {
    if (writingsHeld == 0 && !runningWorkLeft) return work();
    workLeftForLettingGo().push_back({std::move(work), rotationWorkHere});
    workLeft = true;
    ++workLeftCount;
}

void BaseQueuedDestination::tellOthers(LogDetails details) {
    auto self = std::static_pointer_cast<const BaseQueuedDestination>(shared_from_this());
    afterWritingLetGo([self, details = std::move(details)] { self->tellOthersNow(details); });
}

void BaseQueuedDestination::tellOthersNow(const LogDetails& details) const {
    if (auto owner = this->owner()) owner->logInternal(details, this, this);
}

bool BaseQueuedDestination::readsRecords(const Scribe& owner) const {
    return filters() || formatters() || owner.filters || owner.formatters;
}

void BaseQueuedDestination::output(const LogDetails& logDetails, std::string& message, const Scribe& owner) {
    registerLastWordsOnce();
    // Lines handed to a queue taken away since are written first, on this thread. A thread
    // that holds another destination's writing hands its line over too (see `handOver`).
    // Every line of this thread's handed over before is written by the time the drain is
    // no longer in flight, so a line written here never overtakes one of them; it is
    // filtered and formatted holding nothing, so a slow formatter holds no other thread.
    const auto setting = logQueue.setting();
    const bool queued = (setting & 1) != 0;
    if (!queued && !drainInFlight() && !writesElsewhere()) {
        if (!readsRecords(owner)) return writeOneLine(nullptr, message);
        LogDetails details = logDetails;
        return writeOneLine(&details, message);
    }
    handOver(logDetails, message, readsRecords(owner), queued, setting);
}

bool BaseQueuedDestination::drainInFlight() const { return drainQueued_.load(std::memory_order_acquire); }

bool BaseQueuedDestination::writesElsewhere() const { return writingsHeld > 0 && !writesHere(); }

bool BaseQueuedDestination::holdsAnything() { return writingsHeld > 0 || turnsHeld > 0 || runningWorkLeft; }

void BaseQueuedDestination::handOver(const LogDetails& logDetails, const std::string& message, bool keepRecord,
                                     bool queued, std::uint64_t setting) {
    // While the last words run, a thread holding nothing pauses, so a stream leaves them the
    // core; it waits on nothing they may wait for.
    if (lastWordsBegun_.load(std::memory_order_relaxed) && !holdsAnything()) {
        std::this_thread::sleep_for(kLastWordsPause);
    }
    auto record = keepRecord ? std::make_unique<LogDetails>(logDetails) : nullptr;
    bool startDrain = false, tooManyWaiting = false, turnBeingQueued = false;
    TurnQueue turn;  // its queue is let go after the lock: it may be the queue's last owner
    {
        std::lock_guard lock(pendingMutex_);
        Block& block = blockWithRoomFor(message.size());
        block.text += message;
        block.lines.push_back({block.text.size(), rotationWorkHere, std::move(record)});
        waitingBytes_ += message.size() + (keepRecord ? recordBytes(logDetails) : 0);
        tooManyWaiting = waitingBytes_ > kMostWaitingBytes;
        // A line of a queue given since the drain's last turn was queued starts a turn on
        // that queue, so the blocks queued there after it find it written.
        if (!drainQueued_.load(std::memory_order_relaxed) || (queued && turnSetting_ != setting)) {
            drainQueued_.store(true, std::memory_order_relaxed);
            startDrain = true;
            turn = turnQueueHoldingLock();
        } else {
            turnBeingQueued = turnsBeingQueued_.load(std::memory_order_acquire) > 0;
        }
    }
    if (turn.queue) queueTurnOn(turn);
    if (turnBeingQueued) waitForTurnsBeingQueued();
    // Written here without a queue, or when the queue was taken away before the turn this
    // line started could be queued.
    const bool writeHere = startDrain ? turn.queue == nullptr : !queued;
    if (!writeHere) {
        if (tooManyWaiting) writePastTheBound();
        return;
    }
    auto job = writerOf(Take::untilNone);
    if (!writesElsewhere()) {
        writeWaitingLines(std::move(job));
        return;
    }
    // A thread that holds another destination's writing (a filter or formatter of its drain
    // or of its lines about itself, logging here) never waits for this one's: its holder
    // may be waiting for the writing held here. It writes the lines once it holds none.
    auto self = std::static_pointer_cast<BaseQueuedDestination>(shared_from_this());
    afterWritingLetGo([self, job] { self->writeWaitingLines(job); });
}

void BaseQueuedDestination::writePastTheBound() {
    // A thread that holds a writing or a turn, or runs work left, only hands its line over:
    // the writer it would wait for may be waiting for what it holds. Once the last words
    // have begun, the lines are theirs.
    if (holdsAnything() || lastWordsBegun_.load(std::memory_order_relaxed)) return;
    for (;;) {
        {
            // No writer: this thread writes in place of the drain, whatever runs the queue.
            Turn turn(*this, std::try_to_lock);
            if (turn.owns()) return writeWaitingLines(writerOf(Take::once));
        }
        // Waits while the holder of the turn writes lines; while it runs the work its batch
        // left (a completion, which may wait for this thread), the line waits for it instead.
        if (!waitWhileLinesAreWritten()) return;
        {
            std::lock_guard lock(pendingMutex_);
            if (waitingBytes_ <= kMostWaitingBytes) return;  // the writer took them
        }
    }
}

void BaseQueuedDestination::setWritingLines(bool writing) {
    writingLines_.store(writing);
    // Work about to run that may wait for the waiters (a completion, or anything inside
    // one) wakes them now, the turn still held.
    if (!writing) wakeWaitersOnceWriterIsDone(workLeft || runningWorkLeft);
}

void BaseQueuedDestination::wakeWaitersOnceWriterIsDone(bool workMayWaitForThem) const {
    // Called as the mark is cleared and as the turn is let go, in whichever order a writer
    // does the two: the waiters are woken by the later one, once neither is held by this
    // thread. A writer that only goes on with its job, the turn still held, leaves them
    // asleep: woken then, they would find the turn held by no writer of lines and log on for
    // as long as it waits for a core, ahead of them.
    if (!workMayWaitForThem && (writingLines_.load() || hasTurnHere())) return;
    if (waitingForWriter_.load() == 0) return;
    std::lock_guard lock(writerMutex_);
    linesWrittenSignal_.notify_all();
}

bool BaseQueuedDestination::waitWhileLinesAreWritten() {
    std::unique_lock lock(writerMutex_);
    waitingForWriter_.fetch_add(1);
    const bool waits = writingLines_.load();
    if (waits) linesWrittenSignal_.wait(lock, [&] { return !writingLines_.load(); });
    waitingForWriter_.fetch_sub(1);
    return waits;
}

BaseQueuedDestination::WritingLines::WritingLines(BaseQueuedDestination& destination)
    : destination_(destination), outer_(destination.writingLines_.load(std::memory_order_relaxed)) {
    if (!outer_) destination_.setWritingLines(true);
}

BaseQueuedDestination::WritingLines::~WritingLines() {
    if (!outer_) destination_.setWritingLines(false);
}

BaseQueuedDestination::TurnQueue BaseQueuedDestination::turnQueueHoldingLock() {
    // The queue is copied only here: its count of owners is shared with the queue's own thread.
    auto [given, setting] = logQueue.getWithSetting();
    if (!given) return {};
    turnSetting_ = setting;
    // The turn is queued once the lock is let go, so that the queue's thread, woken, finds
    // the lock free; until then a line handed over sees a drain in flight and waits for the
    // turn to be queued (`waitForTurnsBeingQueued`), so that a block queued after that line
    // finds the turn ahead of it.
    // The turn's queue follows from the queue read with its setting, never from a second
    // read: the queue may be changed or taken away in between.
    TurnQueue turn{workQueueFor(std::move(given)), setting};
    turnsBeingQueued_.fetch_add(1, std::memory_order_relaxed);
    return turn;
}

std::size_t BaseQueuedDestination::queueTurnOn(const TurnQueue& turn) {
    // No longer counted once queued, or once queueing failed, so no waiter is left waiting.
    struct Counted {
        std::atomic<int>& turnsBeingQueued;
        ~Counted() { turnsBeingQueued.fetch_sub(1, std::memory_order_release); }
    } counted{turnsBeingQueued_};
    auto self = std::static_pointer_cast<BaseQueuedDestination>(shared_from_this());
    return turn.queue->asyncCountingAhead([self, setting = turn.setting] { self->drainOneTurn(setting); });
}

void BaseQueuedDestination::waitForTurnsBeingQueued() {
    // Queueing a turn only adds it to the queue, so the wait is short; yielding lets the
    // queueing thread go on when both share a core.
    while (turnsBeingQueued_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

void BaseQueuedDestination::drainOneTurn(std::uint64_t setting) {
    QueueWork onTheQueue(*this);
    // The next turn is queued before this one takes a line: a block queued meanwhile runs
    // between the two, and every line output before that block was queued is taken by this
    // turn or the next, so it is written before the block runs. This turn owes the lines
    // handed over before it queued the next one, and only when other blocks wait between the
    // two; while its queue is suspended it takes only those, and the next turn the rest,
    // after the resume. A turn of an earlier queue setting leaves the next turn to the drain
    // of the current one.
    bool nextChosen = false;
    TurnQueue next;
    HandedOver owed;
    // Under the current setting, and when lines wait (or `linesWait`, known holding the turn).
    const auto queueNextTurn = [&](bool linesWait) {
        {
            auto lock = lockSpinningBriefly(pendingMutex_);
            // The last words hold the batch: the drain ends with them, as the process does.
            if (turnSetting_ != setting || lastWordsBegun_ || (pending_.empty() && !linesWait)) return;
            next = turnQueueHoldingLock();
            nextChosen = true;
        }
        // With no block between this turn and the next, it owes none of the lines.
        if (next.queue && queueTurnOn(next) > 0) {
            auto lock = lockSpinningBriefly(pendingMutex_);
            owed = HandedOver{takes_, pending_.size(), pending_.empty() ? 0 : pending_.back().lines.size()};
        }
    };
    queueNextTurn(false);
    // Waits for a writer of another thread (the previous queue's drain, a writer without a
    // queue, a thread past the bound) to finish its batch and the completions it runs.
    Turn turn(*this);
    auto job = writerOf(Take::once);
    {
        // Getting ready to write is writing, for a thread past the bound: it waits for that.
        WritingLines gettingReady(*this);
        if (!nextChosen) {
            // No next turn queued: no line waited as this one started (or its setting is an
            // earlier one, or the last words hold the batch). Whether the drain ends is asked
            // only now, holding the turn: the lines another writer took may wait still, in
            // the rest of a batch it let go mid-way for the work it left, and while the drain
            // is in flight no later line of their threads is written ahead of them (see
            // `output`).
            // Lines handed over meanwhile joined this drain: the next turn goes first.
            if (!linesWaiting()) return;
            queueNextTurn(true);
        }
        if (nextChosen && !next.queue) {
            // No queue now: the lines are written whatever held the old one.
            job.take = Take::untilNone;
        } else if (nextChosen) {
            waitForBlock();
            job.unlessSuspended = platform::DispatchQueue::current();
            job.owed = owed;
        }
    }
    writeWaitingLines(std::move(job));
}

bool BaseQueuedDestination::linesWaiting() {
    auto lock = lockSpinningBriefly(pendingMutex_);
    // The rest of a batch is read holding the turn, which every writer of it holds but
    // the last words: they take the writing over without it, so once they have begun the
    // batch and the lines are theirs, and the drain ends.
    if (lastWordsBegun_) return false;
    if (!pending_.empty() || restOfBatchWaits()) return true;
    drainQueued_.store(false, std::memory_order_release);
    return false;
}

void BaseQueuedDestination::leaveToOwnBatch(WritingJob& job) {
    if (job.take != Take::restOnly || !job.then.empty()) left_.lines = true;
    for (auto& then : job.then) left_.then.push_back(std::move(then));
}

void BaseQueuedDestination::writeWaitingLines(WritingJob job) {
    // A line logged by file work about its own file (a rotation's "Rotated file", with the
    // file closed) is left to what the holder writes next, never written into no file.
    if (!job.fileWork && writesHere()) return;
    // A writer left earlier on this thread, run while a batch waits, holding the turn, for
    // the work it left: that batch's writer takes the lines, after that work. (File work
    // asked by that work, a close say, writes them as before.)
    if (!job.fileWork && continuingOn_.load(std::memory_order_relaxed) == std::this_thread::get_id() && hasTurnHere()) {
        return leaveToOwnBatch(job);
    }
    {
        // With a queue the turn is kept through the work the lines leave, wherever the writer
        // runs, so the queue's completions never overlap nor meet another writer. Without one
        // it is let go with the writing, so a completion there holds nothing and may reach any
        // destination.
        std::optional<Turn> wholeJob;
        if ((!job.fileWork || job.mayLeave) && holdsAnotherTurn()) {
            // A thread that holds another destination's turn (a completion on its queue
            // logging or flushing here) never waits for this one's: its holder may be
            // waiting for the turn held here. It leaves the lines, and what runs after them,
            // to the holder, which writes them when it lets go, unless the turn is free.
            {
                std::lock_guard lock(pendingMutex_);
                for (auto& then : job.then) thenLeftForTurn_.push_back(std::move(then));
            }
            leftForTurn_.store(true);
            wholeJob.emplace(*this, std::try_to_lock);
            if (!wholeJob->owns()) return;
            leftForTurn_.store(false);
            job = jobLeftForTurn();
        } else if (runsQueueWork() || logQueue.isSet()) {
            wholeJob.emplace(*this);
        }
        bool keepsTurn = wholeJob.has_value() || hasTurnHere();
        for (;;) {
            bool stopped;
            {
                Turn round(*this);
                Writing writing(*this);
                if (writingBatch_) return leaveToOwnBatch(job);  // this thread's own batch, further out
                {
                    // Cleared before the turn is let go, so that the next holder of the turn
                    // marks its own lines.
                    WritingLines writingLines(*this);
                    // Letting go stops the batch only when the work left runs before it goes
                    // on: the thread holds no other writing, and it is not inside the work left
                    // already (there the rest follows that work in the same list, when it may
                    // go on later; else the batch is written whole, and the work follows it).
                    const bool soleWriting = writingsHeld == 1 && writingDepth_ == 1;
                    const bool mayStop = soleWriting && (!runningWorkLeft || job.mayGoOnLater);
                    stopped = writeRestAndTake(job, mayStop);
                    // A subclass's putting out that throws costs nothing else: its gathered
                    // lines wait for the next one, and this writer goes on.
                    runDroppingFailure([this] { didWriteLines(); });
                }
                // A queue given meanwhile waits for the work the batch left, and its rest.
                if (stopped && !keepsTurn && logQueue.isSet()) {
                    wholeJob.emplace(*this);
                    keepsTurn = true;
                }
                if (stopped && runningWorkLeft) return goOnAfterWorkLeft(std::move(job), keepsTurn);
                if (!stopped) {
                    // What file work nested in this batch left: one more take for its lines,
                    // then what it runs after them.
                    auto left = std::exchange(left_, {});
                    for (auto& then : left.then) job.then.push_back(std::move(then));
                    if (left.lines) {
                        if (job.take == Take::restOnly) job.take = Take::once;
                        continue;
                    }
                }
                round.letGo();
            }
            // Letting go ran the work the batch left (see `Writing`), the turn still held;
            // the batch goes on.
            if (!stopped) break;
        }
    }
    // What follows the lines (a flush asked inside the batch) may wait for a thread past the
    // bound, while the turn is still held further out.
    if (!job.then.empty()) wakeWaitersOnceWriterIsDone(true);
    for (auto& then : job.then) runDroppingFailure(then);
}

void BaseQueuedDestination::goOnAfterWorkLeft(WritingJob job, bool keepTurn) {
    auto self = std::static_pointer_cast<BaseQueuedDestination>(shared_from_this());
    // Taken again here, so the turn is still held when the work left has run (same thread).
    auto kept = keepTurn ? std::make_shared<Turn>(*this) : nullptr;
    if (keepTurn) continuingOn_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    afterWritingLetGo([self, job, kept] {
        if (kept) self->continuingOn_.store(std::thread::id(), std::memory_order_relaxed);
        self->writeWaitingLines(job);
    });
}

bool BaseQueuedDestination::writeRestAndTake(WritingJob& job, bool mayStop) {
    if (writeBatch(mayStop)) return true;
    // Once the last words have begun the lines are theirs (a take would drop the rest).
    while (job.take != Take::restOnly && !lastWordsBegun_.load(std::memory_order_relaxed)) {
        if (job.fileWork && !acceptsHandedOverLines()) return false;
        // A writer in place of a drain stops chasing the lines once a queue is given again:
        // that queue's turn takes what comes next, and waits for this writer meanwhile.
        if (job.take == Take::untilNone && logQueue.isSet()) job.take = Take::once;
        // One take, so that a writer lets go while other threads go on logging; only in place
        // of a drain does it take again, until none wait (other threads then wait to write).
        if (!takePendingLines(job.take == Take::untilNone, job.unlessSuspended.get(), job.owed)) return false;
        if (job.take == Take::once) job.take = Take::restOnly;
        if (writeBatch(mayStop)) return true;
    }
    return false;
}

BaseQueuedDestination::WritingJob BaseQueuedDestination::writerOf(Take take) {
    WritingJob job;
    job.take = take;
    job.mayGoOnLater = true;
    return job;
}

void BaseQueuedDestination::writeHandedOverLines(std::function<void()> then) {
    // One take holds every line handed over before this call (a batch is written whole by
    // whoever took it, holding the turn); taking again would chase a steady stream for ever.
    WritingJob job;
    job.fileWork = true;
    if (then) {
        job.mayLeave = true;
        job.then.push_back(std::move(then));
    }
    writeWaitingLines(std::move(job));
}

BaseQueuedDestination::Block& BaseQueuedDestination::blockWithRoomFor(std::size_t bytes) {
    const bool full =
        pending_.empty() || (!pending_.back().lines.empty() && pending_.back().text.size() + bytes > kBlockBytes);
    if (!full) return pending_.back();
    if (spare_.empty()) {
        pending_.emplace_back().text.reserve(kBlockBytes);
    } else {
        pending_.push_back(std::move(spare_.back()));
        spare_.pop_back();
    }
    return pending_.back();
}

void BaseQueuedDestination::waitForBlock() {
    using Clock = std::chrono::steady_clock;
    const auto holdEnds = Clock::now() + kLongestHold;
    std::size_t seen = 0;  // lines in the block being filled, at the last look
    for (;;) {
        {
            auto lock = lockSpinningBriefly(pendingMutex_);
            if (pending_.size() != 1) return;  // a full block, or nothing
            const auto lines = pending_.back().lines.size();
            if (lines == seen) return;  // quiet
            seen = lines;
        }
        if (Clock::now() >= holdEnds) return;
        std::this_thread::sleep_for(kLookInterval);
    }
}

void BaseQueuedDestination::keepWrittenBlocks() {
    for (auto& block : batch_) {
        block.text.clear();
        block.lines.clear();
    }
    cursor_ = {};
    auto lock = lockSpinningBriefly(pendingMutex_);
    for (auto& block : batch_) {
        if (spare_.size() < kSpareBlocks && isOrdinary(block)) spare_.push_back(std::move(block));
    }
    batch_.clear();
}

bool BaseQueuedDestination::takePendingLines(bool endsDrain, const platform::DispatchQueue* unlessSuspended,
                                             const HandedOver& owed) {
    keepWrittenBlocks();
    auto lock = lockSpinningBriefly(pendingMutex_);
    // Asked under the lock, so a line handed over after the caller suspended the queue is
    // seen with the suspension; the next turn, queued already, takes it after the resume.
    if (unlessSuspended && unlessSuspended->isSuspended()) return takeLinesHandedOverBefore(owed);
    if (pending_.empty()) {
        if (endsDrain) drainQueued_.store(false, std::memory_order_release);
        return false;
    }
    std::swap(batch_, pending_);
    waitingBytes_ = 0;
    ++takes_;
    return true;
}

bool BaseQueuedDestination::takeLinesHandedOverBefore(const HandedOver& owed) {
    // Another writer took them since (every take moves the front of the waiting lines).
    if (owed.takes != takes_ || owed.blocks == 0) return false;
    const auto last = pending_.begin() + static_cast<std::ptrdiff_t>(owed.blocks - 1);
    std::size_t bytes = 0;
    const auto take = [&](Block&& block) {
        bytes += block.text.size();
        for (const auto& line : block.lines) bytes += line.record ? recordBytes(*line.record) : 0;
        batch_.push_back(std::move(block));
    };
    for (auto block = pending_.begin(); block != last; ++block) take(std::move(*block));
    if (owed.linesInLast == last->lines.size()) {
        take(std::move(*last));
        pending_.erase(pending_.begin(), last + 1);
    } else {
        // The block's first lines go; the later ones stay, moved to its front.
        const auto lines = static_cast<std::ptrdiff_t>(owed.linesInLast);
        const std::size_t cut = last->lines[owed.linesInLast - 1].end;
        Block head;
        head.text.assign(last->text, 0, cut);
        head.lines.assign(std::make_move_iterator(last->lines.begin()),
                          std::make_move_iterator(last->lines.begin() + lines));
        last->lines.erase(last->lines.begin(), last->lines.begin() + lines);
        last->text.erase(0, cut);
        for (auto& line : last->lines) line.end = line.end - cut;
        take(std::move(head));
        pending_.erase(pending_.begin(), last);
    }
    waitingBytes_ -= std::min(waitingBytes_, bytes);
    ++takes_;
    return true;
}

bool BaseQueuedDestination::writeBatch(bool endAtWorkLeft, const LastWordsClock::time_point* lastWordsLinesUntil) {
    // Cleared however the batch ends, a thread cancelled inside a line's filter included:
    // while it is set, every later writer leaves its lines to a batch nobody writes.
    struct InBatch {
        bool& writingBatch;
        explicit InBatch(bool& flag) : writingBatch(flag) { writingBatch = true; }
        ~InBatch() { writingBatch = false; }
    } inBatch(writingBatch_);
    const unsigned workLeftBefore = workLeftCount;
    // Before each line: a writer gives way to the last words; they stop when time is up.
    const auto stopsBeforeTheLine = [&] {
        if (lastWordsLinesUntil) return LastWordsClock::now() >= *lastWordsLinesUntil;
        return lastWordsBegun_.load(std::memory_order_relaxed);
    };
    bool endNow = false, stopped = false;
    for (; cursor_.block < batch_.size(); ++cursor_.block, cursor_.line = 0, cursor_.start = 0) {
        auto& block = batch_[cursor_.block];
        while (cursor_.line < block.lines.size() && !endNow) {
            if ((stopped = stopsBeforeTheLine())) break;
            auto& entry = block.lines[cursor_.line++];
            line_.assign(block.text, cursor_.start, entry.end - cursor_.start);
            cursor_.start = entry.end;
            writeLine(entry, line_);
            endNow = endAtWorkLeft && workLeftCount != workLeftBefore;
        }
        if (endNow || stopped) break;
    }
    if (line_.capacity() > kBlockBytes) std::string().swap(line_);
    return endNow;  // even after the batch's last line: the work comes before the next take
}

void BaseQueuedDestination::writeLine(const Block::Line& entry, std::string& line) {
    // A line handed over by a rotation's work is written as part of that work.
    std::optional<RotationWork> partOfARotation;
    if (entry.rotationWork) partOfARotation.emplace();
    writeOneLine(entry.record.get(), line);
}

void BaseQueuedDestination::registerLastWordsOnce() {
    if (lastWordsRegistered_.load(std::memory_order_acquire)) return;
    std::call_once(lastWordsOnce_, [this] {
        std::weak_ptr<BaseQueuedDestination> weak = std::static_pointer_cast<BaseQueuedDestination>(shared_from_this());
        lastWordsTicket_ = platform::addLastWordsHandler([weak](const platform::LastWords& words) {
            if (auto self = weak.lock()) self->sayLastWords(words);
        });
        lastWordsRegistered_.store(true, std::memory_order_release);
    });
}

bool BaseQueuedDestination::takeWritingForLastWords(LastWordsClock::time_point deadline) {
    while (!writingMutex_.try_lock()) {
        // A thread ending the process never lets go, and never writes again: take over.
        if (platform::hasEnded(writer_.load(std::memory_order_relaxed))) break;
        if (LastWordsClock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLastWordsLook);
    }
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    writingDepth_ = 1;  // never let go: the process ends
    ++writingsHeld;
    return true;
}

void BaseQueuedDestination::sayLastWords(const platform::LastWords& words) {
    lastWordsBegun_.store(true);  // at once: a writer holding the writing gives way to them
    if (!takeWritingForLastWords(words.until)) return;
    {
        // Under the hand-over lock, so a drain's turn that looked at the batch, holding that
        // lock, did so before the last words touch it.
        auto lock = lockSpinningBriefly(pendingMutex_);
    }
    // A subclass's code that throws here costs what it would have done, never the message.
    runDroppingFailure([this] { prepareForLastWords(); });
    // The rest of a batch a writer gave way with (or the ending thread was writing), one
    // take of what waits, as far as time allows; the message at once, ahead of what other
    // threads handed over meanwhile; one take of that, never chasing a stream.
    const auto linesUntil = words.until - kLastWordsMessageTime;
    writeBatch(false, &linesUntil);
    if (!restOfBatchWaits() && takePendingLines(false, nullptr, {})) writeBatch(false, &linesUntil);
    runDroppingFailure([this] { didWriteLines(); });
    writeFatalMessage(words);
    // Lines cut short by the time leave none for after the message: it stays the last line.
    if (takePendingLines(false, nullptr, {})) writeBatch(false, &linesUntil);
    runDroppingFailure([this] { didWriteLines(); });
}

void BaseQueuedDestination::writeFatalMessage(const platform::LastWords& words) {
    auto owner = this->owner();
    if (!owner || !isEnabledFor(Level::severe)) return;
    LogDetails details{Level::severe,
                       platform::Date::now(),
                       std::string(words.message),
                       words.where.function_name(),
                       words.where.file_name(),
                       static_cast<std::int64_t>(words.where.line()),
                       {}};
    std::string line;
    composeLine(details, *owner, line);
    writeOneLine(readsRecords(*owner) ? &details : nullptr, line);
}

std::shared_ptr<platform::DispatchQueue> BaseQueuedDestination::workQueue() const {
    return workQueueFor(logQueue.get());
}

std::shared_ptr<platform::DispatchQueue>
BaseQueuedDestination::workQueueFor(std::shared_ptr<platform::DispatchQueue> given) const {
    if (!given || !given->isConcurrent()) return given;
    return serialWorkQueue_.write([&](SerialWorkQueue& work) {
        if (work.target != given) {
            work.serial = platform::DispatchQueue::create(given->label() + ".serial", given->qos(), {}, given);
            work.target = given;
        }
        return work.serial;
    });
}

void BaseQueuedDestination::writeOneLine(LogDetails* record, std::string& line) {
    try {
        if (record && shouldExclude(*record, line)) return;
        if (record) applyFormatters(*record, line);
        write(line);
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being cancelled: it must unwind
    } catch (...) {
        // A filter, formatter or write that throws (a caller's bug, memory running out) costs
        // this line only, on whichever thread writes it: the writer goes on with the next
        // line, so a failure never reaches another thread's log call, a queue's drain or the
        // destination's later lines.
    }
}

}  // namespace Scribe
