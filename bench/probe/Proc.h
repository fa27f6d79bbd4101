#pragma once
// The program under test as a process: launching it, reading its figures from /proc, ending it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Starts argv[0] with stdout and stderr into the given files (empty: inherited) and
// BENCH_T0_NS set to t0; t0 is taken just before the start. Throws std::runtime_error.
pid_t launch(const std::vector<std::string> &argv, const std::string &outFile,
             const std::string &errFile, int64_t &t0);

// SIGTERM, then SIGKILL after graceMs; reaps it. Returns false when it had to be killed.
bool terminate(pid_t pid, int graceMs = 5000);

// Ends a lock client (our child) and the watchdog.exe processes of that path as a service is
// stopped: all signalled together, so that the client ends in order (signalled alone, it
// leaves the lock to its watchdog). False when the client had to be killed.
bool stopWithWatchdog(pid_t client, const std::string &watchdogPath);

// True while pid is our child and has not ended.
bool running(pid_t pid);

// utime + stime of the whole process (all its threads, dead ones included), in seconds.
// Counted in clock ticks by sampling: a process that wakes briefly is charged whole ticks
// or nothing, so small figures over a minute are coarse.
double cpuSeconds(pid_t pid);

// Time on a CPU of the process's live threads, in seconds, as the scheduler counts it (to the
// nanosecond, /proc/PID/task/*/schedstat); a thread that ended takes its time with it.
double runSeconds(pid_t pid);

struct Memory
{
    long rssKb = -1; // VmRSS of /proc/<pid>/status
    long pssKb = -1; // Pss of /proc/<pid>/smaps_rollup
};
Memory memoryOf(pid_t pid);

// Processes whose executable is exactly this path.
std::vector<pid_t> processesRunning(const std::string &executable);

// The directory part of a path.
std::string folderOf(const std::string &path);

} // namespace bench
