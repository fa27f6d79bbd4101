// Starts a program and measures it from outside, the same way for the lock client and for the
// bare window baseline: time from the start to its full-screen window being viewable and (for
// the lock client) to keyboard and pointer being held by someone, then optionally its memory
// a while later and its CPU over an idle period. One run per call; bench/run takes medians.
//
//   lock_probe [options] -- PROGRAM [ARGS...]
//     --until mapped|locked   end point: window viewable, or viewable full-screen with keyboard
//                             and pointer held (default locked)
//     --settle-ms N           wait this long after the end point (default 0)
//     --memory                then print VmRSS and Pss
//     --idle-s N              then print the CPU used over N seconds of idleness, as % of one
//                             core, of the program and of the watchdog.exe beside it (as the
//                             scheduler counts it; the program's clock-tick count too) and of
//                             --server-pid (the X server, which draws for it; clock ticks)
//     --log FILE, --out FILE  where the program's stderr and stdout go
//
// Prints key=value lines; exits non-zero when the end point was not reached in time.
#include "probe/Proc.h"
#include "probe/XWatch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Options
{
    bool untilLocked = true;
    int timeoutMs = 10000;
    int settleMs = 0;
    bool memory = false;
    double idleSeconds = 0;
    pid_t serverPid = 0;
    std::string log;
    std::string out;
    std::vector<std::string> program;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "lock_probe: %s\nusage: lock_probe [--until mapped|locked] "
                 "[--settle-ms N] [--memory] [--idle-s N] [--server-pid PID] "
                 "[--log FILE] [--out FILE] [--timeout-ms N] -- PROGRAM [ARGS...]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char *argv[])
{
    Options options;
    int i = 1;
    auto value = [&](const char *name) -> std::string {
        if (i + 1 >= argc)
            usage((std::string(name) + " needs a value").c_str());
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i)
                options.program.push_back(argv[i]);
            break;
        }
        if (arg == "--until") {
            const std::string until = value("--until");
            if (until != "mapped" && until != "locked")
                usage("--until wants mapped or locked");
            options.untilLocked = until == "locked";
        } else if (arg == "--settle-ms") {
            options.settleMs = std::atoi(value("--settle-ms").c_str());
        } else if (arg == "--timeout-ms") {
            options.timeoutMs = std::atoi(value("--timeout-ms").c_str());
        } else if (arg == "--memory") {
            options.memory = true;
        } else if (arg == "--idle-s") {
            options.idleSeconds = std::atof(value("--idle-s").c_str());
        } else if (arg == "--server-pid") {
            options.serverPid = pid_t(std::atoi(value("--server-pid").c_str()));
        } else if (arg == "--log") {
            options.log = value("--log");
        } else if (arg == "--out") {
            options.out = value("--out");
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (options.program.empty())
        usage("no program given");
    return options;
}

double ms(int64_t ns) { return double(ns) / 1e6; }

void printMs(const char *key, int64_t at, int64_t t0)
{
    if (at < 0)
        std::printf("%s=none\n", key);
    else
        std::printf("%s=%.3f\n", key, ms(at - t0));
}

struct Milestones
{
    int64_t mapped = -1;
    int64_t fullScreen = -1;
    int64_t keyboard = -1;
    int64_t pointer = -1;
};

// Watches until the end point; false on time-out or when the program ended first.
bool watchStartUp(bench::XWatch &watch, pid_t pid, const Options &options, int64_t t0,
                  Milestones &seen)
{
    int64_t lastWindowCheck = 0;
    bool changed = true;
    for (;;) {
        const int64_t now = bench::nowNs();
        // Without an event the windows are looked at every 5 ms all the same.
        if (changed || now - lastWindowCheck > 5000000) {
            lastWindowCheck = now;
            for (const bench::TopLevel &window : watch.windowsOf(pid)) {
                if (!window.viewable)
                    continue;
                if (seen.mapped < 0)
                    seen.mapped = now;
                if (seen.fullScreen < 0 && window.width >= watch.rootWidth()
                    && window.height >= watch.rootHeight())
                    seen.fullScreen = now;
            }
        }
        if (seen.keyboard < 0 && watch.keyboardGrabbed())
            seen.keyboard = bench::nowNs();
        if (seen.pointer < 0 && watch.pointerGrabbed())
            seen.pointer = bench::nowNs();

        const bool done = options.untilLocked
                ? seen.fullScreen >= 0 && seen.keyboard >= 0 && seen.pointer >= 0
                : seen.mapped >= 0;
        if (done)
            return true;
        if (now - t0 > int64_t(options.timeoutMs) * 1000000 || !bench::running(pid))
            return false;
        changed = watch.wait(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const Options options = parse(argc, argv);
    const std::string watchdogPath = bench::folderOf(options.program[0]) + "/watchdog.exe";
    try {
        bench::XWatch watch;
        int64_t t0 = 0;
        const pid_t pid = bench::launch(options.program, options.out, options.log, t0);
        Milestones seen;
        const bool reached = watchStartUp(watch, pid, options, t0, seen);
        std::printf("t0_ns=%lld\n", static_cast<long long>(t0));
        printMs("mapped_ms", seen.mapped, t0);
        printMs("fullscreen_ms", seen.fullScreen, t0);
        printMs("keyboard_ms", seen.keyboard, t0);
        printMs("pointer_ms", seen.pointer, t0);
        if (reached) {
            const int64_t end = options.untilLocked
                    ? std::max({seen.fullScreen, seen.keyboard, seen.pointer})
                    : seen.mapped;
            printMs("end_ms", end, t0);
        } else {
            std::printf("end_ms=none\n");
            std::fprintf(stderr, "lock_probe: %s did not reach the end point\n",
                         options.program[0].c_str());
        }

        if (reached && options.settleMs > 0)
            usleep(useconds_t(options.settleMs) * 1000);
        if (reached && options.memory) {
            const bench::Memory memory = bench::memoryOf(pid);
            std::printf("rss_kb=%ld\npss_kb=%ld\n", memory.rssKb, memory.pssKb);
        }
        if (reached && options.idleSeconds > 0) {
            std::map<pid_t, double> watchdogs;
            for (pid_t watchdog : bench::processesRunning(watchdogPath))
                watchdogs[watchdog] = bench::runSeconds(watchdog);
            const double program0 = bench::cpuSeconds(pid);
            const double run0 = bench::runSeconds(pid);
            const double server0 = options.serverPid ? bench::cpuSeconds(options.serverPid) : 0;
            const int64_t start = bench::nowNs();
            usleep(useconds_t(options.idleSeconds * 1e6));
            const double elapsed = double(bench::nowNs() - start) / 1e9;
            const double program1 = bench::cpuSeconds(pid);
            const double run1 = bench::runSeconds(pid);
            const double server1 = options.serverPid ? bench::cpuSeconds(options.serverPid) : 0;
            // A watchdog that ended meanwhile took its CPU time with it: only those that lived
            // through the whole period count, and the others are reported.
            double watchdogSeconds = 0;
            int lived = 0;
            const std::vector<pid_t> after = bench::processesRunning(watchdogPath);
            for (const auto &[watchdog, before] : watchdogs) {
                if (std::find(after.begin(), after.end(), watchdog) == after.end())
                    continue;
                watchdogSeconds += bench::runSeconds(watchdog) - before;
                ++lived;
            }
            // The scheduler's count, and the clock ticks' (coarse) beside it.
            std::printf("idle_s=%.3f\ncpu_pct=%.4f\ncpu_ticks_pct=%.4f\n", elapsed,
                        100 * (run1 - run0) / elapsed, 100 * (program1 - program0) / elapsed);
            std::printf("watchdogs_before=%zu\nwatchdogs_after=%zu\nwatchdogs_lived=%d\n",
                        watchdogs.size(), after.size(), lived);
            if (lived > 0)
                std::printf("watchdog_cpu_pct=%.4f\n", 100 * watchdogSeconds / elapsed);
            else
                std::printf("watchdog_cpu_pct=none\n");
            if (options.serverPid)
                std::printf("server_cpu_pct=%.4f\n", 100 * (server1 - server0) / elapsed);
        }
        std::fflush(stdout);

        if (!bench::stopWithWatchdog(pid, watchdogPath))
            std::fprintf(stderr, "lock_probe: %s had to be killed\n", options.program[0].c_str());
        // watchdog.exe started as the unit starts it leaves its client behind, which may start
        // a watchdog again before it hears of its end.
        const std::string clientPath = bench::folderOf(options.program[0]) + "/tollvane";
        for (int round = 0; round < 100; ++round) {
            std::vector<pid_t> left = bench::processesRunning(clientPath);
            for (pid_t watchdog : bench::processesRunning(watchdogPath))
                left.push_back(watchdog);
            if (left.empty())
                break;
            for (pid_t process : left)
                kill(process, round < 50 ? SIGTERM : SIGKILL);
            usleep(100000);
        }
        return reached ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "lock_probe: %s\n", error.what());
        return 2;
    }
}
