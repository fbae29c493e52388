// A program in which a thread past the 4 MiB bound waits for another thread that writes the
// waiting lines, with both held at the C library's door at the two instants where a wake-up
// can go wrong:
//  - the waiting thread, at its first wait, holding the lock it waits with, until the writer
//    has signalled it or sleeps (blocked on that lock): a writer that signals without the
//    lock then signals before the wait begins, and the waiting thread sleeps on;
//  - the writer, once it has signalled and let go of that lock, until the woken thread has
//    returned from its call or waits again: a writer that signals before it lets go of the
//    turn is then still holding it, and the woken thread finds no writer of lines and the
//    turn taken, and returns with its line still waiting.
// Answers 0 when the waiting thread's call returns with its line in the file, 4 when it does
// not return within ten seconds, 5 when it returns before its line is in the file.
// The case `turn-kept` holds a thread past the bound that found the turn free and took it: just
// after it took it, until a rotation on the queue waits for the turn; and as it lets go of
// it, until that rotation's completion, which holds the turn, runs. The completion waits for
// the call past the bound to return: a thread that let go of the turn before writing, and
// took it again to write, then waits for the completion, and the completion for it. Answers
// 0 when the call returns, 4 when the completion waited ten seconds in vain, 6 when the thread
// was never held.
// Built with a sanitizer, which puts its own functions in place of these, it answers 77 and
// holds nothing.
// Usage: logging_wake_child wake|turn-kept 0 <log file> (the first two as the other children
// take them)
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "logging/AutoRotatingFileDestination.h"
#include "logging/FileDestination.h"
#include "logging/LogFormatterProtocol.h"
#include "logging/Scribe.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/logging/LoggingChild.h"

namespace {

// Which thread of the meeting the calling thread is (touched before any wait it makes).
constinit thread_local bool isWriter = false, isWaiter = false;
// The writer signalled since it was let go from the formatter, and its next unlock holds it.
constinit thread_local bool writerSignalled = false;
std::atomic<bool> writerArmed = false;
std::atomic<pid_t> writerThread = 0;
std::atomic<int> signals = 0, waitsBegun = 0, waitsEnded = 0;
std::atomic<bool> waiterReturned = false;

// `turn-kept`: the lock of the destination's turn, learnt as the case takes the turn by
// trying; the thread past the bound (touched before any lock it takes), and how far it got.
std::atomic<pthread_mutex_t*> turnLock = nullptr;
constinit thread_local bool learningTheTurn = false, isPastTheBound = false;
std::atomic<bool> turnTaken = false, turnLetGo = false;
void (*whileTheTurnIsTaken)() = nullptr;
void (*onceTheTurnIsLetGo)() = nullptr;

using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondBroadcast = int (*)(pthread_cond_t*);
using MutexUnlock = int (*)(pthread_mutex_t*);
using MutexTrylock = int (*)(pthread_mutex_t*);
// Resolved before main, while the process has one thread.
const CondWait realCondWait = reinterpret_cast<CondWait>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
const CondBroadcast realCondBroadcast =
    reinterpret_cast<CondBroadcast>(dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2"));
const MutexUnlock realMutexUnlock = reinterpret_cast<MutexUnlock>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
const MutexTrylock realMutexTrylock = reinterpret_cast<MutexTrylock>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));

void waitUntil(bool (*ready)()) {
    while (!ready()) std::this_thread::yield();
}

}  // namespace

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    if (isWaiter && waitsBegun++ == 0) {
        waitUntil([] { return signals > 0 || logging_test::sleeps(writerThread); });
    }
    const int result = realCondWait(condition, mutex);
    if (isWaiter) ++waitsEnded;
    return result;
}

extern "C" int pthread_cond_broadcast(pthread_cond_t* condition) {
    const int result = realCondBroadcast(condition);
    if (isWriter && writerArmed) {
        ++signals;
        writerSignalled = true;
    }
    return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    const int result = realMutexUnlock(mutex);
    if (isWriter && writerSignalled) {
        writerSignalled = false;
        waitUntil([] { return waitsEnded > 0 && (waiterReturned || waitsBegun > waitsEnded); });
    }
    if (isPastTheBound && mutex == turnLock && turnTaken && !turnLetGo.exchange(true)) onceTheTurnIsLetGo();
    return result;
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    const int result = realMutexTrylock(mutex);
    if (learningTheTurn) turnLock = mutex;
    else if (result == 0 && isPastTheBound && mutex == turnLock && !turnTaken.exchange(true)) whileTheTurnIsTaken();
    return result;
}
#define SKYREACH_WAKE_SEAMS 1
#endif

namespace {

using namespace ::Scribe;

// Holds the writer at the line "<gate>" until the waiting thread has begun to wait.
struct Gate : LogFormatterProtocol {
    std::atomic<bool> reached = false;
    std::string format(LogDetails&, std::string& message) override {
        if (message.find("> <gate>") == std::string::npos) return message;
        reached = true;
        waitUntil([] { return waitsBegun > 0; });
        writerArmed = true;
        return message;
    }
    std::string debugDescription() const override { return "Gate"; }
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A rotating destination (never by size or age) whose turn can be taken once by trying, so
// that the seams learn its lock.
class Rotating : public AutoRotatingFileDestination {
public:
    static std::shared_ptr<Rotating> create(const std::filesystem::path& path) {
        return createAs<Rotating>(nullptr, path.string(), "file", false, std::nullopt, std::nullopt, 0, 0, nullptr,
                                  255);
    }
    void learnTheTurn() {
        learningTheTurn = true;
        { Turn turn(*this, std::try_to_lock); }
        learningTheTurn = false;
    }

protected:
    using AutoRotatingFileDestination::AutoRotatingFileDestination;
};

// Waits until `ready` holds, or ten seconds have passed; false then.
bool holdsWithinTenSeconds(const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// What `turn-kept` watches: the queue's thread held by a gate, the rotation's completion, and
// the call past the bound.
std::atomic<pid_t> queueThread = 0;
std::atomic<bool> gateOpen = false, gateLeft = false, inCompletion = false, callReturned = false;

int turnKept(const std::filesystem::path& path) {
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = Rotating::create(path);
    auto queue = platform::DispatchQueue::create("log");
    file->logQueue = queue;
    logger->add(file);
    file->isOpen();
    queue->sync([] {});  // no turn of the drain is under way or queued
    file->learnTheTurn();
    if (!turnLock) return 2;
    bool waitedInVain = false;
    file->autoRotationCompletion = [&](bool) {
        inCompletion = true;
        waitedInVain = !holdsWithinTenSeconds([] { return callReturned.load(); });
    };
    // The queue's thread is kept by a gate; behind it, a rotation that takes the turn, then
    // the drain's turn that the line past the bound queues.
    queue->async([] {
        queueThread = ::gettid();
        gateOpen.wait(false);
        gateLeft = true;
    });
    queue->async([file] { file->rotate(); });
    whileTheTurnIsTaken = [] {
        gateOpen = true;
        gateOpen.notify_all();
        holdsWithinTenSeconds([] { return gateLeft && logging_test::sleeps(queueThread); });
    };
    onceTheTurnIsLetGo = [] { holdsWithinTenSeconds([] { return inCompletion.load(); }); };
    std::thread pastTheBound([&] {
        isPastTheBound = true;
        logger->info("<past> " + std::string(4 * 1024 * 1024, 'x'));
        callReturned = true;
    });
    pastTheBound.join();
    gateOpen = true;
    gateOpen.notify_all();
    file->isOpen();
    if (!turnTaken || !turnLetGo || !inCompletion) return 6;
    return waitedInVain ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef SKYREACH_WAKE_SEAMS
    return 77;
#endif
    if (argc != 4 || !realCondWait || !realCondBroadcast || !realMutexUnlock || !realMutexTrylock) return 2;
    const std::string which = argv[1];
    const std::filesystem::path path = argv[3];
    if (which == "turn-kept") return turnKept(path);
    if (which != "wake") return 2;
    auto logger = ::Scribe::Scribe::create("child", false);
    auto file = FileDestination::create(nullptr, path.string(), "file", false);
    auto gate = std::make_shared<Gate>();
    file->setFormatters(FormatterList{{gate}});
    auto queue = platform::DispatchQueue::create("log");
    file->logQueue = queue;
    logger->add(file);
    file->isOpen();
    // Past the bound each line is written by its own thread, the queue having none.
    queue->suspend();
    const std::string longText(4 * 1024 * 1024, 'x');
    std::thread writer([&] {
        isWriter = true;
        writerThread = ::gettid();
        logger->info("<gate> " + longText);
    });
    while (!gate->reached) std::this_thread::yield();
    bool inTheFile = false;
    std::thread waiter([&] {
        isWaiter = true;
        logger->info("<past> " + longText);
        inTheFile = readAll(path).find("> <past> ") != std::string::npos;
        waiterReturned = true;
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiterReturned && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (!waiterReturned) ::_exit(4);  // its thread sleeps on, and so would the process
    writer.join();
    waiter.join();
    queue->resume();
    file->isOpen();
    return inTheFile ? 0 : 5;
}
