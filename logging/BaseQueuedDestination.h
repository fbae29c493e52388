// A destination that filters, formats and writes each line, on the logging thread or,
// when it has one, on its own queue.
//
// The rules it keeps, each in one routine:
//  - Lock order (`Turn`, `Writing`, `turnQueueHoldingLock`): a destination's turn, then its
//    writing, then the hand-over lock (`pendingMutex_`), then the queue setting's lock or,
//    once that is let go, `serialWorkQueue_` (`turnQueueHoldingLock` reads the setting, then
//    asks `workQueueFor`, under the hand-over lock), then the dispatch queue's own locks.
//    `writerMutex_` is a leaf: nothing is taken while it is held. A thread past the bound
//    takes it holding no destination's turn or writing (`waitWhileLinesAreWritten`); a
//    writer takes it to wake such threads (`wakeWaitersOnceWriterIsDone`) with or without
//    this destination's turn and writing (in `Turn::letGo`, just after letting go of the
//    turn), and with whatever turns and writings of other destinations it holds.
//  - Other destinations (`writeWaitingLines`): holding a turn or a writing, a thread takes
//    another destination's turn only by trying (as does a due rotation, `rotateInTurn`),
//    save in file work other than a flush (`onFileQueue`: `isOpen`, opening, closing,
//    changing the file, rotating) called from a filter or formatter, which holds its
//    destination's writing, or from a completion, which holds its destination's turn with a
//    queue: that file work takes the other's turn with `Turn`'s blocking constructor, or
//    waits for its queue, as any caller does. A thread holding a writing never waits for
//    another destination's writing or turn but in such file work: what might wait is left
//    for when it holds none (`afterWritingLetGo`), and lines it hands to a queue are left to
//    that queue's writers, past the bound too. The exception: such file work (`isOpen`,
//    `rotate`, a close or a reopening) from a filter, formatter or last words that meets
//    the other destination's last words as they begin stops there for good (`Writing`),
//    still holding its own destination's writing, whose lines and message are lost (a
//    rotation on every line: message kept in 1 of 25 runs; `isOpen` beside 10 ms lines: 0
//    of 20).
//  - One writer (`writeWaitingLines`): only the holder of the turn takes waiting lines (the
//    last words aside), and writes them under the writing, in hand-over order. Work on the
//    queue (a drain's turn, file work) and any writer while a queue is given (a thread past
//    the bound), or once one is given while its batch waits for the work it left, keep the
//    turn through the work their batch leaves (completions, trimming), so completions never
//    overlap and the queue's next turn waits for them. Any other writer (after the queue was
//    taken away, file work without a queue) lets go of the turn just before the writing,
//    and its completions hold nothing.
//  - The mark (`wakeWaitersOnceWriterIsDone`): a writer marks itself as writing lines
//    (`writingLines_`) while a drain's turn gets ready and while each round writes its lines
//    and puts them out, and clears the mark before it lets go of its round's turn. A thread
//    past the bound that waits for it is woken once the writer neither marks itself nor
//    holds the turn, by whichever of the two it lets go of last (`setWritingLines(false)`,
//    `Turn::letGo`), or before work that may wait for such a thread: work left for after
//    the writing, anything inside such work, what follows a writer's lines (a flush's
//    completion). Between two rounds of a job, the turn held and no work to run before the
//    next, it stays asleep.
//  - The bound (`writePastTheBound`): a logging thread whose line leaves more than 4 MiB
//    waiting writes them itself in place of the drain when the turn is free, whatever runs
//    the queue (suspended, busy, waiting for this thread, or starved of threads). While
//    another thread marks itself as writing lines (their filters and formatters included),
//    it waits for that writer, then tries again until what waits is back under the bound.
//    While the turn is held by a thread not so marked (running the work its batch left,
//    such as a rotation's completion, which may wait for this thread; file work opening,
//    moving or closing the file; or a writer that took the turn and has not marked itself
//    yet, for as long as it waits for the writing, a flush's sync say), it hands its line
//    over and returns. So what waits stays near 4 MiB plus the batch being written, save
//    what is handed over while the turn is so held. It never applies to a thread that holds
//    a writing or a turn or runs work left: that one only hands its line over.
//  - Order (`drainOneTurn`): a drain's turn queues the next turn before it takes a line,
//    and a hand-over that finds a turn chosen but not queued waits until it is; so a block
//    queued on a serial queue after a line finds it written. A turn that finds no line as
//    it starts asks again once it holds the turn (`linesWaiting`, which counts the rest of a
//    batch another writer let go mid-way): if none waits, the drain ends; else it queues the
//    next turn and writes them. While its queue is suspended, asked as it takes, a drain's
//    turn takes only the lines it owes a block queued between it and the next turn (those
//    handed over by the time it queued that turn, when such blocks wait): the rest are left
//    to the next turn, after the resume.
//  - Left for the turn's holder (`jobLeftForTurn`): a thread holding another destination's
//    turn (a completion on its queue logging here without a queue, or flushing) that finds
//    this turn held leaves its lines and what runs after them (`leftForTurn_`,
//    `thenLeftForTurn_`) to the holder, which, as it lets go of the turn (`Turn::letGo`),
//    writes the waiting lines and runs what was left once it holds no writing.
//  - Left to the own batch (`leaveToOwnBatch`): file work nested in this thread's own batch
//    (a filter or formatter's flush or close), and a writer run while this thread's batch
//    waits, holding the turn, for the work it left, leave their lines and what runs after
//    them (`left_`) to that batch's writer: once a round ends without stopping, it takes
//    again for those lines and runs what was left once its job is done.
//  - The continuation (`goOnAfterWorkLeft`): a writer inside the work left already (such as
//    the writer of a line a completion logs without a queue) whose round stopped after a
//    line that left work goes on after that work, later in the same list, keeping the turn
//    meanwhile when it keeps it through its job (`continuingOn_` names the thread, so its
//    writers leave to it); where it cannot let go (it holds other writing, or is file work
//    inside the work left), the batch is written whole.
//  - The last words (`sayLastWords`): they first mark the destination theirs with an atomic
//    store (`lastWordsBegun_`), before they take the writing. From then on a drain's turn
//    that asks whether lines wait ends, a writer gives way before its next line
//    (`writeBatch`), leaving the rest of its batch, and takes no more (`writeRestAndTake`),
//    a thread past the bound writes nothing (`writePastTheBound`), and any other thread
//    that takes the writing lets go of it at once and stays out until the process ends
//    (`Writing`, waiting on nothing the last words could wait for, but keeping whatever
//    else it holds: see other destinations, above): no file work (a flush's sync and
//    completion, a rotation, a close, a reopening, work left) begins once the lines it
//    follows may have been left to them; a flush whose sync was under way completes. A log
//    call with a queue still hands its line over and returns (from a thread holding
//    nothing, after a 1 ms pause, `kLastWordsPause`, so that a stream leaves them the core:
//    `handOver`), save one already waiting past the bound as they begin, which never
//    returns: when its caller holds a lock that their filter or formatter takes, the
//    message and the waiting lines are lost (0 of 21 runs kept them). The pause keeps a
//    stream of up to about 128 threads on one core off them (256, 384, 512 threads: message
//    kept in 22 of 30, 5 of 10, 7 of 20 runs). In a process that goes on after them (a
//    terminate handler that returns) it lasts for good, about 1 ms per such call, and an
//    `exit()` whose `atexit` function flushes and waits never ends when they ran out of
//    time before they took the writing. A line written without a queue (nothing in
//    flight) blocks until the process ends. Then they take the writing, waiting for it or
//    taking it over from a thread ending the process, never the turn, and never let go of
//    it. An empty critical section on the hand-over lock orders a drain's look at the
//    batch, made under that lock, before they touch it. Holding only the writing they write
//    the rest of the batch, one take of what waits then, `didWriteLines`, the line that
//    says why the process ends (`writeFatalMessage`, at once, ahead of what was handed over
//    meanwhile), one more take, `didWriteLines`; lines handed over after that take are not
//    written. They stop writing lines in time for that line (`kLastWordsMessageTime` before
//    the process ends), which then stays the last. The line being written at the stop and
//    the message share that time: together past it, they lose the message (lines of 40 ms
//    each: lost in 3 of 3 runs); a line past it alone loses the lines they gathered too.
//  - The caller's code (`writeOneLine`): a filter, formatter or `write` that throws costs
//    that line only, on whichever thread writes it; the exception goes no further. What
//    follows a writer's lines (a flush's completion) and a writer's `didWriteLines` that
//    throw are not reported and the rest still runs (`runDroppingFailure`), as for work
//    left for after the writing, as do the last words' `prepareForLastWords` and
//    `didWriteLines`. `acceptsHandedOverLines` is outside this rule: its exception goes on
//    out. A
//    thread being cancelled unwinds, and leaves the batch marked as written by nobody
//    (`writeBatch`), its rest to the next writer; inside work left for after the writing,
//    which runs in `~Writing` and lets no unwind out, it ends the process.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/BaseDestination.h"
#include "platform/base/Protected.h"

namespace platform {
class DispatchQueue;
struct LastWords;
}  // namespace platform

namespace Scribe {

class BaseQueuedDestination : public BaseDestination {
public:
    ~BaseQueuedDestination() override;

    // The queue the destination's lines are written on, assigned by any thread at any time
    // (`destination->logQueue = queue;`, `= nullptr` to take it away), read by the queue's
    // own thread as it goes on.
    class QueueSetting {
    public:
        QueueSetting& operator=(std::shared_ptr<platform::DispatchQueue> queue);
        std::shared_ptr<platform::DispatchQueue> get() const { return queue_.get(); }
        operator std::shared_ptr<platform::DispatchQueue>() const { return get(); }
        // A plain read for the path of every line.
        bool isSet() const { return (state_.load(std::memory_order_acquire) & 1) != 0; }
        // Changes at every assignment: a line handed over under another setting than the one
        // the drain's last turn was queued under starts a turn on its own queue.
        std::uint64_t setting() const { return state_.load(std::memory_order_acquire); }
        // The queue and the setting it was assigned under, read together.
        std::pair<std::shared_ptr<platform::DispatchQueue>, std::uint64_t> getWithSetting() const;

    private:
        platform::Protected<std::shared_ptr<platform::DispatchQueue>> queue_;
        // Twice the number of assignments, plus one while a queue is set.
        std::atomic<std::uint64_t> state_ = 0;
    };
    // Applies to lines output after the change. Lines handed to the previous queue and not
    // yet written are written before any later line: by the first line output without a
    // queue (on the caller's thread), by a flush or close of the file, or by the previous
    // queue's drain. A line output with the new queue starts a turn of the drain there, which
    // waits for a batch that the previous queue's drain is writing, its completions included.
    // A serial queue runs the destination's work itself; on a concurrent one it runs on a
    // private serial queue that targets it (`workQueue`), so writes still arrive one at a
    // time. On a serial queue a block submitted after a line was output runs after that
    // line's `write` and `didWriteLines`.
    QueueSetting logQueue;

protected:
    using BaseDestination::BaseDestination;
    void output(const LogDetails& logDetails, std::string& message, const Scribe& owner) override;
    // The finished line, after filters and formatters.
    virtual void write(const std::string& message) = 0;
    // After each batch of handed-over lines went through `write`, by the thread that wrote
    // them and before it lets go of the writing: the moment to put gathered lines out.
    virtual void didWriteLines() {}
    // True while the calling thread writes handed-over lines, so more are coming (or `didWriteLines`).
    bool isWritingBatch() const { return writesHere() && writingBatch_; }
    // Before the last words are written by a thread that took the writing over from the
    // thread ending the process, which may have left the destination half changed.
    virtual void prepareForLastWords() {}

    // One writer at a time: the right to take waiting lines and write them. Work on the queue
    // (a turn of the drain, file work) and any writer while a queue is given (a thread past
    // the bound) hold it through to the end of the batch, the work its lines leave included
    // (a rotation's completion, the trimming): no other thread goes on with the batch or
    // overtakes it while its completion runs, and the completions run one at a time, on the
    // queue, or on the previous queue after a change, the new queue's turn waiting for them.
    // Any other taker (a thread writing waiting lines once the queue is taken away, file work
    // without a queue) holds it only while it holds the writing, and so waits for that work
    // too; its completions run holding nothing. Taken before the writing; a thread that holds
    // the writing already (inside a writer, or saying the last words) passes through. Taken
    // again by its holder, it nests.
    class Turn {
    public:
        explicit Turn(const BaseQueuedDestination& destination);
        // Takes it only if it is free (or held here already); see `owns`.
        Turn(const BaseQueuedDestination& destination, std::try_to_lock_t);
        ~Turn();
        bool owns() const { return owns_; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        // Lets go before the end of the scope (once). Letting go of the outermost take wakes
        // the threads past the bound once the holder no longer marks itself as writing lines
        // (`wakeWaitersOnceWriterIsDone`), then writes what a thread holding another
        // destination's turn left for the holder (`jobLeftForTurn`), once it holds no writing.
        void letGo();

    private:
        static const BaseQueuedDestination* take(const BaseQueuedDestination& destination, bool onlyIfFree);
        const BaseQueuedDestination* destination_;  // none when passed through or let go
        bool owns_;
    };
    // Marks the calling thread as running this destination's queued work while it lives (a
    // turn of the drain, file work on the queue): a writer there keeps the turn through the
    // work its lines leave.
    class QueueWork {
    public:
        explicit QueueWork(const BaseQueuedDestination& destination);
        ~QueueWork();
        QueueWork(const QueueWork&) = delete;
        QueueWork& operator=(const QueueWork&) = delete;

    private:
        const void* outer_;
    };
    bool runsQueueWork() const;
    // True when the calling thread holds another destination's turn, and not this one's.
    bool holdsAnotherTurn() const;
    // True when the calling thread holds the turn.
    bool hasTurnHere() const { return turnHolder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // The right to write lines and to touch what they are written to (the file, its
    // handle, the lines gathered for it): held by the holder of the turn while it writes
    // (not while its lines' completions run), by the file work, by a file destination's
    // logging thread without a queue for its line, and by the last words. Taken again by
    // the thread that holds it, it nests. While a thread holds any destination's writing
    // it never waits for another destination's, save in file work it calls (see the rules at
    // the top): what would wait is left for when it holds none (`afterWritingLetGo`), and
    // lines it hands to a queue are never written or waited for by it past the bound on
    // waiting lines. Once the last words have begun, a thread that takes it (any but theirs)
    // lets go at once and stays until the process ends.
    class Writing {
    public:
        explicit Writing(const BaseQueuedDestination& destination);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        const BaseQueuedDestination& destination_;
    };
    // Marks the calling thread as doing a rotation's work while it lives: the lines it logs
    // (into any destination, written now or handed over to be written later) and the work it
    // leaves for after the writing carry the mark, and a rotating destination starts no
    // rotation for a line written under it.
    class RotationWork {
    public:
        RotationWork();
        ~RotationWork();
        RotationWork(const RotationWork&) = delete;
        RotationWork& operator=(const RotationWork&) = delete;

    private:
        bool outer_;
    };
    static bool inRotationWork();
    // Writes every line handed over and still waiting, whichever queue it was handed to,
    // then runs `then` with no writing held: file work (flush, close, and so reopening and
    // rotating) does this first, so it comes after every line handed over before it. Called
    // inside a batch this thread is writing further out, it leaves them to that batch's
    // writer, which writes them and runs `then` once its batch is done; otherwise the lines
    // are written and `then` has run before this returns.
    void writeHandedOverLines(std::function<void()> then = nullptr);
    // False while handed-over lines should wait rather than be written by file work (a
    // file destination without an open file).
    virtual bool acceptsHandedOverLines() const { return true; }
    // Runs `work` at once, or, while the calling thread holds any destination's writing,
    // once it holds none (in the order given): work that may log, rotate or flush, and so
    // wait for another destination's writing (a rotation's completion, lines about a file).
    // The work left runs in one loop: work that one piece leaves (even holding no writing)
    // runs after it, never inside it. A failure of work left for later is not reported.
    void afterWritingLetGo(std::function<void()> work);
    // Hands a line about this destination (its file opened, moved aside, rotated, failing)
    // to its owner's other destinations, through `afterWritingLetGo`. So no destination
    // waits for another's writing while it holds its own, however many share a logger.
    void tellOthers(LogDetails details);
    // True when the calling thread holds the writing.
    bool writesHere() const { return writer_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // Filters and formats one line (with its `record`, when one is kept) and writes it. A
    // line whose filter, formatter or write throws is dropped, and nothing else changes.
    void writeOneLine(LogDetails* record, std::string& line);
    // Where the queued work of this destination runs, one block at a time: `logQueue` when
    // it is serial, else a private serial queue targeting it; none without a `logQueue`.
    std::shared_ptr<platform::DispatchQueue> workQueue() const;
    // The same for the queue `given` (a serial queue of our own for a concurrent one).
    std::shared_ptr<platform::DispatchQueue> workQueueFor(std::shared_ptr<platform::DispatchQueue> given) const;

private:
    // Lines handed to the queue, back to back in blocks of text of a fixed size: a logging
    // thread never waits for a block to be moved as it grows, and blocks the queue has
    // written are filled again. A line keeps its record only when filters or formatters
    // will read it (as the lists stand at the hand-over), so the usual line costs no copy of it.
    struct Block {
        struct Line {
            std::size_t end : 63;
            std::size_t rotationWork : 1;  // handed over by a rotation's work (see `RotationWork`)
            std::unique_ptr<LogDetails> record;
        };
        std::string text;
        std::vector<Line> lines;
    };

    // Filters or formatters apply to this destination's lines (its own lists or its owner's).
    bool readsRecords(const Scribe& owner) const;
    // True while a drain is queued or running, so a line must join it to keep its place.
    bool drainInFlight() const;
    // True when the calling thread holds another destination's writing.
    bool writesElsewhere() const;
    // True when the calling thread holds any destination's writing or turn, or runs work
    // left: a writer may be waiting for what it holds.
    static bool holdsAnything();
    // `queued`: the line was output with a `logQueue`, under `setting`; without one it is
    // written before this returns, or, by a thread holding another destination's writing,
    // once it holds none.
    void handOver(const LogDetails& logDetails, const std::string& message, bool keepRecord, bool queued,
                  std::uint64_t setting);
    // Past the bound with a queue: writes the waiting lines itself, in place of the drain,
    // once no writer is writing them; waits only while another thread writes them.
    void writePastTheBound();
    // Marks, while it lives, that the holder of the turn writes lines under the writing
    // (their filters and formatters included): a thread past the bound waits for that, and
    // for nothing else its holder does (the completions and other work its lines leave run
    // once the writing is let go).
    class WritingLines {
    public:
        explicit WritingLines(BaseQueuedDestination& destination);
        ~WritingLines();
        WritingLines(const WritingLines&) = delete;
        WritingLines& operator=(const WritingLines&) = delete;

    private:
        BaseQueuedDestination& destination_;
        bool outer_;
    };
    void setWritingLines(bool writing);
    // Wakes the threads past the bound that wait for a writer of lines, once this thread
    // neither marks itself as writing them nor holds the turn, or before work that may wait
    // for them (`workMayWaitForThem`). The one place they are woken.
    void wakeWaitersOnceWriterIsDone(bool workMayWaitForThem = false) const;
    // Waits while another thread writes lines; false at once when none does.
    bool waitWhileLinesAreWritten();
    // Where a turn goes: the queue (none when no queue is given) and its setting.
    struct TurnQueue {
        std::shared_ptr<platform::DispatchQueue> queue;
        std::uint64_t setting = 0;
    };
    // With `pendingMutex_` held: where the next turn goes, noted as the drain's last turn
    // and counted as being queued. The turn is queued (`queueTurnOn`) after the lock, where
    // the caller also lets go of the copy of the queue, as it may be the queue's last owner.
    TurnQueue turnQueueHoldingLock();
    // Answers how many blocks wait ahead of the turn.
    std::size_t queueTurnOn(const TurnQueue& turn);
    // Returns once no turn is counted as being queued, so every turn counted when this
    // thread looked is queued.
    void waitForTurnsBeingQueued();
    // One turn of the drain: queues the next turn, takes the turn, then writes one batch,
    // so the blocks queued meanwhile run between the two. When it queued no next turn (no
    // line waited as it started, or its setting is an earlier one), it asks holding the turn
    // whether lines wait (`linesWaiting`, which counts the rest of a batch another writer let
    // go mid-way): if none, the drain ends; else a turn of the current setting queues the
    // next turn, and it writes them. While its queue is suspended, asked as it takes, it
    // takes only the lines it owes a block queued between it and the next turn (those handed
    // over by the time it queued that turn, and only when such blocks wait): the others wait
    // for the next turn, after the resume. A turn queued under an earlier queue setting
    // writes its batch but leaves the next turn to the drain of the current setting.
    void drainOneTurn(std::uint64_t setting);
    // How many takes of waiting lines a writer makes after the rest of a paused batch.
    enum class Take {
        restOnly,   // none
        once,       // one: what waits now (a drain's turn, file work, a thread past the bound)
        untilNone,  // until none wait, then the drain ends (a writer in place of a drain)
    };
    // Where the waiting lines stood: the takes so far, the blocks, the lines of the last one.
    struct HandedOver {
        std::uint64_t takes = 0;
        std::size_t blocks = 0, linesInLast = 0;
    };
    // What one writer of waiting lines has to do.
    struct WritingJob {
        Take take = Take::once;
        // File work (flush, close): takes only while `acceptsHandedOverLines`, and also
        // inside other file work of the same thread (a close inside a rotation). Any other
        // writer called by a thread that holds the writing already leaves the lines to it.
        bool fileWork = false;
        // May go on after the work a rotation left, later on this thread, rather than
        // before returning (a writer with nobody waiting for it to be done).
        bool mayGoOnLater = false;
        // May be left to the holder of the turn, `then` included (a flush).
        bool mayLeave = false;
        std::vector<std::function<void()>> then;  // run once its lines are written
        // A drain's turn takes only the lines it owes while this queue (its own) is suspended.
        std::shared_ptr<platform::DispatchQueue> unlessSuspended;
        HandedOver owed;
    };
    // The one taker of waiting lines, whoever takes them but the last words (`sayLastWords`):
    // the drain, a writer of handed-over lines without a queue, a thread past the bound, file
    // work. Holding the turn, under the writing and marked as writing lines (the mark cleared
    // before each round's turn is let go), it writes the rest of a batch let go mid-way
    // first, then takes and writes as `job.take` says. A batch stops after a line that left
    // work (a rotation's completion, then its trimming): the writing is let go so that work
    // runs before this writer writes the next line, the turn still held where it keeps the
    // turn through its job (see `Turn`), and the batch goes on.
    // A writer nested in this thread's own batch (a filter or formatter's flush or close)
    // leaves its lines, and what it runs after them, to that batch's writer, which takes
    // once more and runs that when its batch is done. Inside the work left already, a writer
    // nobody waits for goes on after that work, later in the same list; where it cannot
    // let go (the thread holds other writing, or is file work inside the work left), the
    // batch is written whole.
    void writeWaitingLines(WritingJob job);
    // The job of the drain and of a writer of handed-over lines.
    static WritingJob writerOf(Take take);
    void leaveToOwnBatch(WritingJob& job);
    // What was left for the holder of the turn: every waiting line, then what runs after.
    WritingJob jobLeftForTurn();
    // Writes the rest of the batch, then takes as `job.take` says; true when it stopped
    // after a line that left work (with `mayStop`).
    bool writeRestAndTake(WritingJob& job, bool mayStop);
    // True when lines wait, or the rest of a batch; else false, and the drain ends (the next
    // hand-over queues one). False, too, once the last words have begun.
    bool linesWaiting();
    // Goes on with `job` after the work this thread has left, keeping the turn meanwhile
    // when `keepTurn`.
    void goOnAfterWorkLeft(WritingJob job, bool keepTurn);
    // The block that takes a line of `bytes`: the one being filled while it has room.
    Block& blockWithRoomFor(std::size_t bytes);
    // Swaps the handed-over blocks into `batch_`, after giving the written ones back; when
    // there are none, false, and with `endsDrain` the next hand-over queues a new drain.
    // While `unlessSuspended` is suspended, only the lines handed over before `owed`.
    bool takePendingLines(bool endsDrain, const platform::DispatchQueue* unlessSuspended, const HandedOver& owed);
    // With the hand-over lock: moves the lines handed over before `owed` into `batch_`,
    // unless another writer took them since.
    bool takeLinesHandedOverBefore(const HandedOver& owed);
    void keepWrittenBlocks();
    // Holds the queue until a block is full, the logging side has gone quiet, or the lines
    // have waited long enough.
    void waitForBlock();
    // Writes `batch_` from the next line not yet taken up (see `Cursor`). With
    // `endAtWorkLeft` it stops after a line that left work for after the writing, and
    // answers true (the rest of the batch, if any, waits).
    // Before each line, a writer gives way once the last words have begun, leaving the rest
    // to them; the last words pass `lastWordsLinesUntil` and stop at that time instead.
    using LastWordsClock = std::chrono::steady_clock;
    bool writeBatch(bool endAtWorkLeft, const LastWordsClock::time_point* lastWordsLinesUntil = nullptr);
    void writeLine(const Block::Line& entry, std::string& line);
    bool restOfBatchWaits() const { return cursor_.block < batch_.size(); }

    void tellOthersNow(const LogDetails& details) const;

    // Writes the rest of the batch and one take of the waiting lines, then the line that says
    // why the process ends and one more take, itself, not through the queue: on a thread of
    // the last words, once it holds the writing or has taken it over from a thread ending the
    // process (which never lets go). It never takes the turn. Lines stop early enough for
    // the message to be out before `words.until`.
    void sayLastWords(const platform::LastWords& words);
    void writeFatalMessage(const platform::LastWords& words);
    bool takeWritingForLastWords(LastWordsClock::time_point deadline);
    void registerLastWordsOnce();

    // The private serial queue made for a concurrent `logQueue`, and the queue it targets.
    struct SerialWorkQueue {
        std::shared_ptr<platform::DispatchQueue> target;
        std::shared_ptr<platform::DispatchQueue> serial;
    };
    mutable platform::Protected<SerialWorkQueue> serialWorkQueue_;

    // What the logging threads write for each line, on cache lines of their own: the
    // queue's thread touches them only when it looks or takes (see `waitForBlock`), so a
    // logging thread's cost per line stays on its core.
    alignas(64) std::mutex pendingMutex_;
    std::vector<Block> pending_;  // the last one is being filled
    std::vector<Block> spare_;    // written, emptied, ready to be filled again
    // Bytes of the lines in `pending_`; past a few megabytes the logging thread writes them.
    std::size_t waitingBytes_ = 0;
    // Changed under the lock; read without it on the path that has no queue.
    std::atomic<bool> drainQueued_ = false;
    // Takes of waiting lines so far (see `HandedOver`).
    std::uint64_t takes_ = 0;
    // The queue setting the drain's last turn was queued under.
    std::uint64_t turnSetting_ = 0;
    // Turns chosen under the lock and not queued yet (see `turnQueueHoldingLock`).
    std::atomic<int> turnsBeingQueued_ = 0;

    // The turn (see `Turn`): the thread that holds it, and how often it took it.
    mutable std::mutex turnMutex_;
    mutable std::atomic<std::thread::id> turnHolder_;
    mutable int turnDepth_ = 0;
    // Lines, and what runs after them, that a thread holding another destination's turn
    // left for the holder of this one (the list under `pendingMutex_`).
    mutable std::atomic<bool> leftForTurn_ = false;
    std::vector<std::function<void()>> thenLeftForTurn_;

    // True while the holder of the turn writes lines under the writing (see `WritingLines`):
    // the one thing a thread past the bound waits for, with its count of such threads and
    // the signal that it is false again.
    std::atomic<bool> writingLines_ = false;
    std::atomic<int> waitingForWriter_ = 0;
    mutable std::mutex writerMutex_;
    mutable std::condition_variable linesWrittenSignal_;

    // The writing (see `Writing`): the thread that holds it, and how often it took it.
    mutable std::mutex writingMutex_;
    mutable std::atomic<std::thread::id> writer_;
    mutable int writingDepth_ = 0;

    // Touched only by the thread that holds the writing.
    alignas(64) std::vector<Block> batch_;
    // The next line of `batch_` to write. It moves past a line before the line is written,
    // so a writer taking over from a thread that ended the process inside a line's filter,
    // formatter or write goes on after that line.
    struct Cursor {
        std::size_t block = 0, line = 0, start = 0;
    };
    Cursor cursor_;
    std::string line_;
    bool writingBatch_ = false;
    // What file work nested in this thread's own batch left to its writer.
    struct LeftToWriter {
        bool lines = false;  // lines waiting that the nested writer would have taken
        std::vector<std::function<void()>> then;
    };
    LeftToWriter left_;
    // The thread whose batch waits, holding the turn, for the work it left (see
    // `goOnAfterWorkLeft`).
    std::atomic<std::thread::id> continuingOn_;

    std::atomic<bool> lastWordsRegistered_ = false;
    // Set once the last words have begun, before they take the writing; read by a writer
    // before each line, by a drain's turn under `pendingMutex_`, and by any other thread
    // once it holds the writing (see `Writing`).
    std::atomic<bool> lastWordsBegun_ = false;
    std::once_flag lastWordsOnce_;
    std::uint64_t lastWordsTicket_ = 0;
};

}  // namespace Scribe
