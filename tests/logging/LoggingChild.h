// Starting the program beside the tests (logging_child.cpp) for a case that ends the
// process, or might crash or hang it; making a filter or writer slow; telling when a thread
// of the test waits; and holding a destination's queue with no turn of its drain under way.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace logging_test {

// Starts `<programName> <which> <lines> <file>` (a program built beside the tests), with
// `input` and `output` (when given) as its standard input and output (else /dev/null) and
// `record` (when given) as its descriptor 3, and answers its process id.
inline pid_t startLoggingChild(const std::string& which, int lines, const std::filesystem::path& file, int input = -1,
                               int output = -1, const std::string& programName = "logging_child", int record = -1) {
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / programName).string();
    const std::string count = std::to_string(lines), path = file.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(which.c_str()),
                            const_cast<char*>(count.c_str()), const_cast<char*>(path.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDERR_FILENO);
        ::dup2(input >= 0 ? input : devNull, STDIN_FILENO);
        ::dup2(output >= 0 ? output : devNull, STDOUT_FILENO);
        if (record == 3) ::fcntl(record, F_SETFD, 0);  // kept across exec
        if (record >= 0 && record != 3) ::dup2(record, 3);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

// Waits for `child` to end and answers its wait status, or none when it has not ended within
// `timeout` (it is killed then).
inline std::optional<int> waitForLoggingChild(pid_t child, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    // The child's descriptor becomes readable when it ends.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd watch{ended, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(timeout).count()));
    ::close(ended);
    if (ready <= 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (ready <= 0) return std::nullopt;
    return status;
}

// Runs `logging_child <which> <lines> <file>` and answers its wait status, or none when it
// has not ended within `timeout` (it is killed then).
inline std::optional<int> runLoggingChild(const std::string& which, int lines, const std::filesystem::path& file,
                                          std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return waitForLoggingChild(startLoggingChild(which, lines, file), timeout);
}

// Keeps the calling thread busy for `duration` without sleeping: the cost of each line in a
// filter or writer slower than the threads that log.
inline void spendWithoutSleeping(std::chrono::microseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {}
}

// True once the thread `thread` of this process sleeps: it waits for a lock, a condition or
// a semaphore (a thread that computes, writes or is merely descheduled does not count).
inline bool sleeps(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto name = stat.rfind(')');  // the state follows the thread's name
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

// Waits until `ready` holds; false when it has not within a minute (the test fails rather
// than hangs).
inline bool awaitTrue(const std::function<bool()>& ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

// The first processor of `set` alone: threads kept there meet as on a single-core machine,
// where a thread that wakes another loses the core to it at once.
inline cpu_set_t firstProcessorOf(const cpu_set_t& set) {
    int first = 0;
    while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return one;
}

// Suspends `queue` (a serial one) from a block of its own, so that no turn of a drain is
// under way as the suspension lands: a turn queued before this block has ended before it,
// and one queued after it waits for the queue to be resumed; so every line handed to it once
// this returns waits for the resume (below the bound). Suspended from another thread, a turn
// getting ready asks whether its queue is suspended only as it takes, and then takes the
// lines it owes a block queued between it and its successor: lines logged after the
// suspension can be among them, and reach the file before the resume.
inline void holdQueue(platform::DispatchQueue& queue) {
    queue.sync([&queue] { queue.suspend(); });
}

}  // namespace logging_test
