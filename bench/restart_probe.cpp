// Kills the lock client with SIGKILL, over and over, and measures from outside how soon the
// screen is covered and the keyboard held again: from the kill to the first look that finds
// the old lock window gone (so its grab is gone too), a full-screen window of class tollvane
// viewable and the keyboard grabbed by someone. The client runs with its watchdog.exe beside
// it, as deployed; each round waits until the restarted client holds its lock again.
//
//   restart_probe [--rounds N] [--settle-ms N] [--log FILE] [--timeout-ms N] -- CLIENT
//
// Prints one line per round and key=value medians; exits non-zero when a round failed. A round
// in which the watchdog was replaced from outside is reported and left out.
#include "probe/Proc.h"
#include "probe/XWatch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options
{
    int rounds = 20;
    int settleMs = 500;
    int timeoutMs = 10000;
    std::string log;
    std::string client;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "restart_probe: %s\nusage: restart_probe [--rounds N] [--settle-ms N] "
                 "[--log FILE] [--timeout-ms N] -- CLIENT\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char *argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        if (arg == "--") {
            if (i + 1 >= argc)
                usage("no client given");
            options.client = argv[i + 1];
            break;
        }
        if (arg == "--rounds")
            options.rounds = std::atoi(value().c_str());
        else if (arg == "--settle-ms")
            options.settleMs = std::atoi(value().c_str());
        else if (arg == "--timeout-ms")
            options.timeoutMs = std::atoi(value().c_str());
        else if (arg == "--log")
            options.log = value();
        else
            usage(("unknown option " + arg).c_str());
    }
    if (options.client.empty())
        usage("no client given");
    return options;
}

double ms(int64_t ns) { return double(ns) / 1e6; }

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The one client that holds its lock, as it announces it (window, held, pid), with the
// watchdog's keyboard hold given back and a watchdog.exe beside it: a client killed before it
// started its companion is not restarted by one. Its lock window in lockWindow. 0 when none
// within the time.
pid_t waitForLock(bench::XWatch &watch, const std::string &client, int timeoutMs,
                  Window &lockWindow)
{
    const int64_t end = bench::nowNs() + int64_t(timeoutMs) * 1000000;
    while (bench::nowNs() < end) {
        const std::vector<pid_t> clients = bench::processesRunning(client);
        const std::vector<long> lock = watch.rootProperty("_TOLLVANE_LOCK");
        if (clients.size() == 1 && lock.size() == 3 && lock[1] == 1 && lock[2] == clients.front()
            && watch.keyboardGrabbed() && watch.pointerGrabbed()
            && watch.rootProperty("_TOLLVANE_COVER").empty()
            && !bench::processesRunning(bench::folderOf(client) + "/watchdog.exe").empty()) {
            for (const bench::TopLevel &window : watch.windowsOf(clients.front())) {
                if (window.id == static_cast<Window>(lock[0]) && window.viewable
                    && window.width >= watch.rootWidth() && window.height >= watch.rootHeight()) {
                    lockWindow = window.id;
                    return clients.front();
                }
            }
        }
        watch.wait(5);
    }
    return 0;
}

struct Round
{
    double goneMs = -1; // old lock window gone
    double coveredMs = -1; // covered and keyboard held, after that
    double backMs = -1; // the next client holds its lock
    int uncovered = 0; // looks after the old window's end that found nothing covering
    bool disturbed = false; // the watchdog was ended from outside meanwhile
};

Round killOnce(bench::XWatch &watch, const Options &options, pid_t client, Window lockWindow,
               pid_t launched)
{
    Round round;
    // Any lock client's orderly end ends every watchdog.exe on the machine: a round in which
    // ours was replaced measures that, not a restart.
    const std::string watchdogPath = bench::folderOf(options.client) + "/watchdog.exe";
    const std::vector<pid_t> watchdogs = bench::processesRunning(watchdogPath);
    const int64_t t0 = bench::nowNs();
    kill(client, SIGKILL);
    if (client == launched)
        bench::running(launched); // reaps it once it ends
    int64_t gone = -1;
    int64_t covered = -1;
    int64_t lastLook = 0;
    const int64_t end = t0 + int64_t(options.timeoutMs) * 1000000;
    while (bench::nowNs() < end) {
        if (client == launched)
            bench::running(launched);
        const int64_t now = bench::nowNs();
        if (gone < 0 && !watch.exists(lockWindow))
            gone = now;
        if (gone >= 0 && covered < 0) {
            const bool screen = watch.coveredBy("tollvane");
            round.uncovered += !screen;
            if (screen && watch.keyboardGrabbed())
                covered = bench::nowNs();
        }
        // The next client, looked for now and then (a full /proc listing costs).
        if (covered >= 0 && now - lastLook > 10000000) {
            lastLook = now;
            for (pid_t next : bench::processesRunning(options.client)) {
                if (next == client)
                    continue;
                for (const bench::TopLevel &window : watch.windowsOf(next)) {
                    if (window.viewable && window.width >= watch.rootWidth()
                        && watch.keyboardGrabbed()
                        && watch.rootProperty("_TOLLVANE_COVER").empty())
                        round.backMs = ms(bench::nowNs() - t0);
                }
            }
            if (round.backMs >= 0)
                break;
        }
        watch.wait(1);
    }
    round.disturbed = bench::processesRunning(watchdogPath) != watchdogs;
    round.goneMs = gone >= 0 ? ms(gone - t0) : -1;
    round.coveredMs = covered >= 0 ? ms(covered - t0) : -1;
    return round;
}

void endAll(const Options &options, pid_t launched)
{
    // Both together: a client signalled alone leaves the lock to its watchdog, and a watchdog
    // ended alone is started again by the client.
    const std::string watchdog = bench::folderOf(options.client) + "/watchdog.exe";
    for (pid_t pid : bench::processesRunning(options.client))
        kill(pid, SIGTERM);
    for (pid_t pid : bench::processesRunning(watchdog))
        kill(pid, SIGTERM);
    bench::terminate(launched);
    for (int i = 0; i < 300 && !bench::processesRunning(options.client).empty(); ++i)
        usleep(10000);
    for (pid_t pid : bench::processesRunning(watchdog))
        kill(pid, SIGTERM);
}

} // namespace

int main(int argc, char *argv[])
{
    const Options options = parse(argc, argv);
    try {
        bench::XWatch watch;
        int64_t t0 = 0;
        const pid_t launched = bench::launch({options.client}, std::string(), options.log, t0);
        std::vector<double> covered, back, gone;
        int uncovered = 0;
        int failures = 0;
        int disturbed = 0;
        for (int i = 1; i <= options.rounds; ++i) {
            Window lockWindow = 0;
            const pid_t client = waitForLock(watch, options.client, options.timeoutMs, lockWindow);
            if (!client) {
                std::fprintf(stderr, "restart_probe: no client holds its lock\n");
                ++failures;
                break;
            }
            // The watchdog places its cover beneath the new lock window meanwhile.
            usleep(useconds_t(options.settleMs) * 1000);
            const Round round = killOnce(watch, options, client, lockWindow, launched);
            std::printf("round=%d gone_ms=%.3f covered_held_ms=%.3f back_ms=%.3f uncovered_looks=%d%s\n",
                        i, round.goneMs, round.coveredMs, round.backMs, round.uncovered,
                        round.disturbed ? " disturbed" : "");
            std::fflush(stdout);
            if (round.disturbed) {
                ++disturbed;
                continue;
            }
            if (round.coveredMs < 0 || round.backMs < 0) {
                ++failures;
                continue;
            }
            covered.push_back(round.coveredMs);
            back.push_back(round.backMs);
            gone.push_back(round.goneMs);
            uncovered += round.uncovered;
        }
        std::printf("rounds=%zu\ndisturbed_rounds=%d\nrestart_median_ms=%.3f\ngone_median_ms=%.3f\n"
                    "back_median_ms=%.3f\nuncovered_looks=%d\n",
                    covered.size(), disturbed, median(covered), median(gone), median(back),
                    uncovered);
        endAll(options, launched);
        return failures ? 1 : 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "restart_probe: %s\n", error.what());
        return 2;
    }
}
