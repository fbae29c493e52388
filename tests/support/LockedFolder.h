// Scratch folders that tell whether a live process still uses them and whether a test run
// made them. Each is locked (flock on the folder) by the process that made it for as long as
// it is in use, so that one left by a process killed outright (as CTest ends a test past its
// time-out) can be told from one in use and removed by the next launch; and each holds a mark
// (the file runMark), made while its maker holds the lock and naming the folder it was made in
// (its device, inode and birth time), so that a launch removes only what a test run made, never
// a folder of the user's, a copy of a run's folder (even one that got the run's folder's inode
// once that was removed) or an older build's of the same name.
// tests/support/run_in_own_home keeps the same rule in shell.
#pragma once
#include <string>

namespace testing_support {

// The name every folder a test run makes in the temporary folder starts with.
inline constexpr const char* scratchPrefix = "skyreach-test-";
// Names the home of the run a test process belongs to, made, locked and marked by the launcher
// (tests/support/run_in_own_home) or by the test executable itself (tests/support/TestMain.cpp).
inline constexpr const char* runHomeVariable = "SKYREACH_TEST_HOME";
// The file that marks a folder as made by a test run: a regular file of this user's that holds
// exactly "<device>:<inode>:<birth seconds>.<nanoseconds>\n" of the folder it stands in.
inline constexpr const char* runMark = ".skyreach-test-run";

struct LockedFolder {
    std::string path;  // empty when it could not be made, errno set
    int lock = -1;     // holds the lock while open
};

// Makes a folder `<parent>/<prefix>XXXXXX`, locks it and marks it as a test run's. Children of
// the process inherit the lock when `inherited` (they hold it then for as long as they run),
// else only forked ones do. Given a `staging` folder that its run removes (the run's home) on
// the file system of `parent`, the folder is made, locked and marked there and then moved into
// `parent` in one rename: a process killed at any instant leaves it in the staging folder or
// marked in `parent`, never unmarked there, where nothing would ever remove it.
LockedFolder makeLockedFolder(const std::string& parent, const std::string& prefix, bool inherited,
                              const std::string& staging = {});

// Removes the marked folder at `path`, which this process holds locked (or made). Given a
// `trash` folder that its run removes (the run's home) on the same file system, the folder is
// first moved into it in one rename; else its mark goes last, once all else is gone. Either
// way a process killed at any instant leaves the folder marked or inside the trash, never a
// remnant without its mark.
void removeLockedFolder(const std::string& path, const std::string& trash = {});

// Whether `path` is a folder of this user's that a live process holds locked (this one
// included, through a descriptor it inherited).
bool isHeldFolder(const std::string& path);

// Removes the folders of this user's named skyreach-test-* in `parent` that carry a test run's
// mark and that no process holds locked: those of runs that ended. The lock is taken before
// the mark is looked at, so a folder still being made (locked, not yet marked) is never taken.
// Each goes as removeLockedFolder takes it, through `trash` when one is given.
void removeFoldersOfEndedRuns(const std::string& parent, const std::string& trash = {});

}  // namespace testing_support
