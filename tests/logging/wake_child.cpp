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
// not return within ten seconds, 5 when it returns before its line is in the file. Built with
// a sanitizer, which puts its own functions in place of these, it answers 77 and holds nothing.
// Usage: logging_wake_child wake 0 <log file> (the first two as the other children take them)
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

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

using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondBroadcast = int (*)(pthread_cond_t*);
using MutexUnlock = int (*)(pthread_mutex_t*);
// Resolved before main, while the process has one thread.
const CondWait realCondWait = reinterpret_cast<CondWait>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
const CondBroadcast realCondBroadcast =
    reinterpret_cast<CondBroadcast>(dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2"));
const MutexUnlock realMutexUnlock = reinterpret_cast<MutexUnlock>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));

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

}  // namespace

int main(int argc, char** argv) {
#ifndef SKYREACH_WAKE_SEAMS
    return 77;
#endif
    if (argc != 4 || !realCondWait || !realCondBroadcast || !realMutexUnlock) return 2;
    const std::filesystem::path path = argv[3];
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
