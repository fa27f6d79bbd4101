// Cost of one watchdog tick of the lock client (findProcess("vb6.exe") then
// findProcess("watchdog.exe") on a warm process table), beside a plain full scan of /proc
// (list it, read every executable link) measured in the same run, at this machine's process
// count and with extra sleeping processes. The table's clock is advanced 300 ms per tick, so
// that its periodic looks at known processes cost what they cost in real use.
//
//   watchdog_tick [--extra N] [--ticks N]        the comparison table
//   watchdog_tick --only tick|scan [--extra N]   one side alone, for callgrind
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Stats
{
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

// The baseline: what a tick would cost without a table.
__attribute__((noinline)) int fullScan()
{
    DIR *dir = ::opendir("/proc");
    int found = 0;
    char path[300];
    char target[PATH_MAX];
    while (const dirent *d = ::readdir(dir)) {
        if (d->d_name[0] < '1' || d->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/exe", d->d_name);
        if (::readlink(path, target, sizeof target) > 0)
            ++found;
    }
    ::closedir(dir);
    return found;
}

struct TickBench
{
    Clock::time_point fakeNow = Clock::now();
    std::shared_ptr<ProcessTable> table
            = std::make_shared<ProcessTable>(ProcessTable::Timing {}, [this] { return fakeNow; });
    ProcFsProcessUtility utility {table};

    __attribute__((noinline)) int tick()
    {
        fakeNow += 300ms;
        return utility.findProcess(QStringLiteral("vb6.exe"))
                + utility.findProcess(QStringLiteral("watchdog.exe"));
    }
};

__attribute__((noinline)) void measuredTicks(TickBench &bench, int ticks)
{
    for (int i = 0; i < ticks; ++i)
        bench.tick();
}

__attribute__((noinline)) void measuredScans(int scans)
{
    for (int i = 0; i < scans; ++i)
        fullScan();
}

// The floor: only listing /proc, learning nothing.
__attribute__((noinline)) int listOnly()
{
    DIR *dir = ::opendir("/proc");
    int count = 0;
    while (const dirent *d = ::readdir(dir))
        count += d->d_name[0] >= '1' && d->d_name[0] <= '9';
    ::closedir(dir);
    return count;
}

int processCount()
{
    DIR *dir = ::opendir("/proc");
    int count = 0;
    while (const dirent *d = ::readdir(dir))
        count += d->d_name[0] >= '1' && d->d_name[0] <= '9';
    ::closedir(dir);
    return count;
}

std::vector<pid_t> spawnSleepers(int count)
{
    std::vector<pid_t> pids;
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char *argv[] = {program, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0)
            pids.push_back(pid);
    }
    // Wait until every one has become sleep, so that nothing is caught between fork and exec.
    char path[64];
    char target[PATH_MAX];
    for (pid_t pid : pids) {
        std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
        for (int tries = 0; tries < 1000; ++tries) {
            const ssize_t n = ::readlink(path, target, sizeof target - 1);
            if (n > 0 && std::string_view(target, size_t(n)).ends_with("/sleep"))
                break;
            ::usleep(1000);
        }
    }
    return pids;
}

void endSleepers(const std::vector<pid_t> &pids)
{
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
}

// Wall time and this thread's CPU time (the second is what the tick costs the machine, without
// the waits for a core that other programs cause on a busy machine).
struct Sample
{
    std::vector<double> wall;
    std::vector<double> cpu;
};

double cpuNowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

template<typename F>
void measure(Sample &sample, F &&work)
{
    const double cpu = cpuNowMs();
    const auto start = Clock::now();
    work();
    sample.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    sample.cpu.push_back(cpuNowMs() - cpu);
}

void compare(int extra, int ticks)
{
    TickBench bench;
    // Warm: the table has learnt every process and is past the early looks at young ones.
    for (int i = 0; i < 200; ++i)
        bench.tick();

    Sample tick, scan, list;
    const size_t listingsBefore = bench.table->listings();
    // Interleaved, so that all three see the same machine load.
    std::vector<double> listingTicks; // CPU time of the ticks that had to list /proc
    for (int i = 0; i < ticks; ++i) {
        const size_t before = bench.table->listings();
        measure(tick, [&] { bench.tick(); });
        if (bench.table->listings() != before)
            listingTicks.push_back(tick.cpu.back());
        measure(scan, [] { fullScan(); });
        measure(list, [] { listOnly(); });
    }
    const Stats tickWall = stats(tick.wall), tickCpu = stats(tick.cpu);
    const Stats scanWall = stats(scan.wall), scanCpu = stats(scan.cpu);
    const Stats listWall = stats(list.wall), listCpu = stats(list.cpu);
    const double listed = 100.0 * double(bench.table->listings() - listingsBefore) / ticks;
    const double listingMedian = listingTicks.empty() ? 0.0 : stats(listingTicks).median;
    std::printf(
            "%-6d %-6zu | %7.4f %7.4f %7.3f %5.0f%% %7.4f | %7.4f %7.4f | %7.4f %7.4f | %6.3f\n",
            extra, bench.table->size(), tickWall.median, tickCpu.median, tickCpu.p90, listed,
            listingMedian, scanWall.median, scanCpu.median, listWall.median, listCpu.median,
            tickCpu.median / scanCpu.median);
}

} // namespace

int main(int argc, char *argv[])
{
    int extra = -1;
    int ticks = 2000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--extra")
            extra = std::atoi(argv[i + 1]);
        else if (option == "--ticks")
            ticks = std::atoi(argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
    }
    if (ticks < 10) {
        std::fprintf(stderr, "watchdog_tick: --ticks wants at least 10\n");
        return 2;
    }

    if (!only.empty()) {
        const std::vector<pid_t> sleepers = spawnSleepers(std::max(extra, 0));
        std::printf("processes %d\n", processCount());
        if (only == "tick") {
            TickBench bench;
            for (int i = 0; i < 200; ++i)
                bench.tick();
            measuredTicks(bench, ticks);
        } else {
            measuredScans(ticks);
        }
        endSleepers(sleepers);
        return 0;
    }

    std::printf("one watchdog tick (two names, warm table) vs a full /proc scan (list + read every "
                "exe link) and a bare\n"
                "listing; medians of %d runs in ms, wall and thread CPU time; \"listed\": ticks "
                "that had to list /proc\n"
                "(the others saw no task created or reaped) and their median CPU time; ratio = "
                "tick / full scan (CPU)\n",
                ticks);
    std::printf("%-6s %-6s | %7s %7s %7s %6s %7s | %7s %7s | %7s %7s | %6s\n", "extra", "procs",
                "tick", "cpu", "cpu p90", "listed", "its cpu", "scan", "cpu", "list", "cpu",
                "ratio");
    const std::vector<int> extras
            = extra >= 0 ? std::vector<int> {extra} : std::vector<int> {0, 500};
    for (int count : extras) {
        const std::vector<pid_t> sleepers = spawnSleepers(count);
        compare(count, ticks);
        endSleepers(sleepers);
    }
    std::printf("target: tick median <= 0.3 ms with 500 extra processes\n");
    return 0;
}
