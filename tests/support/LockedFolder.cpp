#include "tests/support/LockedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace testing_support {

namespace {

// Whether `path` is a folder of this user's (not a link to one).
bool isOwnFolder(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

void closeKeepingErrno(int descriptor) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
}

int openFolder(const std::string& path, bool inherited) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | (inherited ? 0 : O_CLOEXEC));
}

// Locks the folder at `path` and answers the descriptor that holds the lock, or -1 when it
// cannot be opened, is held by another (and `wait` is false) or was removed or replaced
// before the lock was held.
int lockFolder(const std::string& path, bool wait, bool inherited) {
    const int folder = openFolder(path, inherited);
    if (folder < 0) return -1;
    struct stat locked, named;
    if (::flock(folder, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0 && ::fstat(folder, &locked) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
        return folder;
    closeKeepingErrno(folder);
    return -1;
}

// What the mark of the folder `folder` holds: the folder's device, inode and birth time (with
// its nanoseconds; 0.000000000 where the file system records none), then a line feed, as
// `stat -c '%d:%i:%.9W'` prints them. A copy of a run's folder (`cp -a` keeps the mark) has
// another inode or, when it is made once the run's folder is gone and gets its inode, another
// birth time. Empty when the folder cannot be looked at.
std::string identityOf(int folder) {
    struct stat status;
    struct statx birth;
    if (::fstat(folder, &status) != 0 || ::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME, &birth) != 0) return {};
    const bool born = (birth.stx_mask & STATX_BTIME) != 0;
    char bornAt[48];
    std::snprintf(bornAt, sizeof bornAt, "%lld.%09u", born ? static_cast<long long>(birth.stx_btime.tv_sec) : 0LL,
                  born ? birth.stx_btime.tv_nsec : 0u);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + bornAt + "\n";
}

// Marks the folder whose lock `folder` holds as a test run's. Made under the lock, the mark
// never stands in a folder that a clean-up could take before its maker holds it.
bool markAsARunsFolder(int folder) {
    const std::string identity = identityOf(folder);
    const int mark = ::openat(folder, runMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0) return false;
    const bool written =
        !identity.empty() && ::write(mark, identity.data(), identity.size()) == static_cast<ssize_t>(identity.size());
    closeKeepingErrno(mark);
    return written;
}

// Whether the folder `folder` holds is this user's and carries the mark its run made in it: a
// regular file of this user's (not a link, nor a FIFO someone planted) naming this very
// folder, byte for byte. Only the mark's first bytes (more than any identity has) are read,
// without waiting.
bool isMarkedAsARunsFolder(int folder) {
    struct stat status, mark;
    if (::fstat(folder, &status) != 0 || status.st_uid != ::geteuid()) return false;
    const int file = ::openat(folder, runMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    char text[128];
    const bool regular = ::fstat(file, &mark) == 0 && S_ISREG(mark.st_mode) && mark.st_uid == ::geteuid();
    const ssize_t length = regular ? ::read(file, text, sizeof text) : -1;
    ::close(file);
    return length > 0 && std::string(text, static_cast<std::size_t>(length)) == identityOf(folder);
}

// Moves `from` into `folder` under a fresh name `<prefix>XXXXXX` in one rename that never
// replaces anything, and answers the new path; empty when it cannot be moved there (another
// file system, no such folder), errno set.
std::string moveUnderAFreshName(const std::string& from, const std::string& folder, const std::string& prefix) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string to = folder + "/" + prefix;
        for (int i = 0; i < 6; ++i) to += letters[pick(source)];
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Makes a folder `<parent>/<prefix>XXXXXX`, locked and marked, where it stands.
LockedFolder makeLockedFolderIn(const std::string& parent, const std::string& prefix, bool inherited) {
    for (;;) {
        std::string path = parent + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(path.data())) return {};
        if (const int lock = lockFolder(path, true, inherited); lock >= 0) {
            if (markAsARunsFolder(lock)) return {path, lock};
            const int error = errno;
            ::rmdir(path.c_str());
            ::close(lock);
            errno = error;
            return {};
        }
        // An older build's launch removed it before it was locked (this build's never removes
        // one without a mark): make another, unless it is still there and cannot be locked.
        if (isOwnFolder(path)) return {};
    }
}

bool holdsOnlyItsMark(const std::string& path) {
    std::error_code ignored;
    std::filesystem::directory_iterator entry(path, ignored), end;
    if (entry == end || entry->path().filename() != runMark) return false;
    entry.increment(ignored);
    return entry == end;
}

// The name of the folders on their way into or out of a staging folder: hidden, and never a
// run's folder's name, should the staging folder be a temporary folder itself.
constexpr const char* inTransitPrefix = ".skyreach-in-transit-";

}  // namespace

LockedFolder makeLockedFolder(const std::string& parent, const std::string& prefix, bool inherited,
                              const std::string& staging) {
    if (!staging.empty()) {
        const LockedFolder staged = makeLockedFolderIn(staging, inTransitPrefix, inherited);
        if (!staged.path.empty()) {
            if (std::string moved = moveUnderAFreshName(staged.path, parent, prefix); !moved.empty())
                return {std::move(moved), staged.lock};
            // Another file system than the staging folder's: made where it stays instead.
            std::error_code ignored;
            std::filesystem::remove_all(staged.path, ignored);
            ::close(staged.lock);
        }
    }
    return makeLockedFolderIn(parent, prefix, inherited);
}

void removeLockedFolder(const std::string& path, const std::string& trash) {
    std::error_code ignored;
    if (!trash.empty()) {
        if (const std::string moved = moveUnderAFreshName(path, trash, inTransitPrefix); !moved.empty()) {
            std::filesystem::remove_all(moved, ignored);
            return;
        }
    }
    for (std::filesystem::directory_iterator entry(path, ignored), end; entry != end; entry.increment(ignored))
        if (entry->path().filename() != runMark) std::filesystem::remove_all(entry->path(), ignored);
    // What could not be removed keeps its mark, for a launch to try again.
    if (holdsOnlyItsMark(path) && ::unlink((path + "/" + runMark).c_str()) == 0) ::rmdir(path.c_str());
}

bool isHeldFolder(const std::string& path) {
    if (!isOwnFolder(path)) return false;
    const int folder = openFolder(path, false);
    if (folder < 0) return false;
    const bool held = ::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(folder);
    return held;
}

void removeFoldersOfEndedRuns(const std::string& parent, const std::string& trash) {
    DIR* folder = ::opendir(parent.c_str());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, scratchPrefix, std::strlen(scratchPrefix)) != 0) continue;
        const std::string path = parent + "/" + entry->d_name;
        if (!isOwnFolder(path)) continue;
        const int lock = lockFolder(path, false, false);
        if (lock < 0) continue;
        if (isMarkedAsARunsFolder(lock)) removeLockedFolder(path, trash);
        ::close(lock);
    }
    ::closedir(folder);
}

}  // namespace testing_support
