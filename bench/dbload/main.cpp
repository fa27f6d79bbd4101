// dbload: N simulated workstations against the account database, each holding one
// connection, logging in once and writing back every 10 seconds, as the lock client does.
// Prints p50/p99/max of the login and the write-back, the errors, and the server's CPU and
// memory (from /proc, for the pids given).
#include "Accounts.h"
#include "LoadRun.h"

#include "probe/Proc.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed by usage() under the specific problem, so a bad command line always shows the full list
// of options.
const char kUsage[] =
    "usage: dbload --port PORT [--host 127.0.0.1] [--user root] [--workstations 1000]\n"
    "              [--seconds 60] [--ramp 10] [--tick 10] [--server-pid PID]... [--label TEXT]\n"
    "              [--floor 1]\n"
    "  --floor 1: the client with the operator's floor: the read-back also reads the workstation's\n"
    "  row (one statement), and every sixth tick reports the workstation seen.\n"
    "  The database password, if any, comes from DBLOAD_DB_PASSWORD.\n"
    "  The last line of the output is tab-separated, for bench/dbload_table.\n";

// Everything parse() collects: the connection target, the load shape handed to LoadRun, the server
// pids whose CPU and RSS are summed before and after the run, and the label that opens the RESULT
// line.
struct Options
{
    Target target;
    LoadSettings load;
    std::vector<pid_t> serverPids;
    std::string label = "-";
};

// Exit status 2 keeps a bad command line apart from a failed start or preparation (1) and from a
// run that saw errors (3).
[[noreturn]] void usage(const std::string &problem)
{
    std::fprintf(stderr, "dbload: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// Accepts only text that strtod consumes whole, that is finite and that is at least least. "10"
// gives 10, but "10s" stops at the s and "" leaves end at text, so both end in usage(). Callers
// truncate by casting, so --workstations 2.7 becomes 2.
double number(const char *text, const char *option, double least)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < least)
        usage(std::string(option) + " needs a number of at least " + std::to_string(least) + ", not \"" + text + "\"");
    return value;
}

Options parse(int argc, char **argv)
{
    Options options;
    // Defaults in the order of Target's fields. Port 0 marks a missing --port, which is caught
    // after the loop, and the timeout is 5 seconds.
    options.target = {"127.0.0.1", 0, "root", "", "Brantquill", 5};
    // The password is read only from the environment; when the variable is set it replaces the
    // empty default.
    if (const char *password = std::getenv("DBLOAD_DB_PASSWORD"))
        options.target.password = password;
    // Every option takes exactly one value, so arguments are consumed in pairs. A flag given last
    // has no value and ends in usage().
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            usage(option + " needs a value");
        const char *value = argv[++i];
        // Lower bounds by option: --port and --workstations at least 1, --ramp at least 0, --tick
        // at least 0.1 s. --floor takes any number, and a nonzero one turns it on.
        if (option == "--host")
            options.target.host = value;
        else if (option == "--port")
            options.target.port = static_cast<unsigned>(number(value, "--port", 1));
        else if (option == "--user")
            options.target.user = value;
        else if (option == "--workstations")
            options.load.workstations = static_cast<int>(number(value, "--workstations", 1));
        else if (option == "--seconds")
            options.load.seconds = number(value, "--seconds", 1);
        else if (option == "--ramp")
            options.load.rampSeconds = number(value, "--ramp", 0);
        else if (option == "--tick")
            options.load.tickSeconds = number(value, "--tick", 0.1);
        else if (option == "--server-pid")
            options.serverPids.push_back(static_cast<pid_t>(number(value, "--server-pid", 1)));
        else if (option == "--floor")
            options.load.floor = number(value, "--floor", 0) != 0;
        else if (option == "--label")
            options.label = value;
        else
            usage("unknown option " + option);
    }
    // Because 0 is the default, this catches a missing --port as well as one above 65535, which
    // number() lets through.
    if (options.target.port == 0 || options.target.port > 65535)
        usage("--port is needed");
    return options;
}

// One descriptor per connection and a few more; root may raise the hard limit too.
void raiseOpenFiles(int workstations)
{
    // Allows 64 descriptors beyond one per workstation, so 1000 workstations need 1064.
    const rlim_t needed = static_cast<rlim_t>(workstations) + 64;
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A limit that is already high enough is left alone and never lowered.
    if (limit.rlim_cur >= needed)
        return;
    // Only root raises the hard limit. For anyone else setrlimit fails when needed is above the
    // hard limit.
    if (limit.rlim_max < needed && geteuid() == 0)
        limit.rlim_max = needed;
    limit.rlim_cur = needed;
    // On failure the limits are read back and the message gives the hard limit minus 64 (a hard
    // limit of 1024 allows 960). The program exits with 1 before anything connects.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        getrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr, "dbload: the open-files limit (%llu) allows at most %llu workstations\n",
                     static_cast<unsigned long long>(limit.rlim_max),
                     static_cast<unsigned long long>(limit.rlim_max > 64 ? limit.rlim_max - 64 : 0));
        std::exit(1);
    }
}

struct Percentiles
{
    size_t n = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles over a sorted copy: the value at rank ceil(q·n), clamped to 1..n. With
// 200 values p50 is the 100th smallest and p99 the 198th; with one value all three figures equal
// it. An empty list leaves n and every figure at 0.
Percentiles percentiles(std::vector<double> values)
{
    Percentiles p;
    p.n = values.size();
    if (values.empty())
        return p;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.max = values.back();
    return p;
}

// A negative reading counts as 0, so a pid that cannot be read adds nothing, and no pids give 0.
double serverCpuSeconds(const std::vector<pid_t> &pids)
{
    double total = 0;
    for (const pid_t pid : pids)
        total += std::max(0.0, bench::cpuSeconds(pid));
    return total;
}

// The RSS sum follows the same rule: negative readings count as 0.
long serverRssKb(const std::vector<pid_t> &pids)
{
    long total = 0;
    for (const pid_t pid : pids)
        total += std::max(0L, bench::memoryOf(pid).rssKb);
    return total;
}

// User plus system time of this process, for the generator's own CPU share.
double ownCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void printLatencies(const char *what, const Percentiles &p)
{
    std::printf("  %-11s n=%-7zu p50 %7.2f ms   p99 %7.2f ms   max %8.2f ms\n", what, p.n, p.p50, p.p99, p.max);
}

} // namespace

int main(int argc, char **argv)
{
    // The open-files limit is raised before the client library starts and before any account or
    // workstation connects.
    const Options options = parse(argc, argv);
    raiseOpenFiles(options.load.workstations);
    // mysql_library_init runs once, before any connection, and is paired with mysql_library_end
    // just before returning.
    if (mysql_library_init(0, nullptr, nullptr)) {
        std::fprintf(stderr, "dbload: the MariaDB client library did not start\n");
        return 1;
    }

    std::vector<Account> accounts;
    try {
        // Any exception while preparing the accounts ends the program with 1 before anything is
        // measured.
        accounts = createLoadAccounts(options.target, options.load.workstations, options.load.floor);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "dbload: cannot prepare the accounts on %s:%u: %s\n", options.target.host.c_str(),
                     options.target.port, error.what());
        return 1;
    }

    std::printf("dbload: %d workstations on %s:%u for %.0f s (logins spread over %.0f s, a write-back every %.0f s)\n",
                options.load.workstations, options.target.host.c_str(), options.target.port, options.load.seconds,
                options.load.rampSeconds, options.load.tickSeconds);
    std::fflush(stdout);

    // Baselines taken just before the load. rssLoggedIn keeps the baseline unless the onLoggedIn
    // callback fires.
    const long rssBefore = serverRssKb(options.serverPids);
    long rssLoggedIn = rssBefore;
    const double cpuBefore = serverCpuSeconds(options.serverPids);
    const double ownBefore = ownCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();

    LoadRun run(options.target, options.load, accounts);
    // Samples the servers' RSS at the moment LoadRun calls back; the per-connection memory below
    // is computed from that sample.
    run.onLoggedIn([&] { rssLoggedIn = serverRssKb(options.serverPids); });
    const LoadResult result = run.run();

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // CPU as percent of one core over wall time: 30 s of server CPU over 60 s elapsed gives 50%.
    const double serverCpu = 100.0 * (serverCpuSeconds(options.serverPids) - cpuBefore) / elapsed;
    const double ownCpu = 100.0 * (ownCpuSeconds() - ownBefore) / elapsed;
    // Accounts are removed only after the CPU figures are taken, so the clean-up is not counted in
    // them.
    removeLoadAccounts(options.target, options.load.floor);

    const Percentiles login = percentiles(result.loginMs);
    const Percentiles write = percentiles(result.writeMs);
    const Percentiles lag = percentiles(result.lagMs);
    // Errors summed over all operations; a nonzero total makes the exit status 3.
    int errors = 0;
    for (const auto &[operation, count] : result.errors)
        errors += count;

    printLatencies("login", login);
    printLatencies("write-back", write);
    std::printf("  errors      %d", errors);
    for (const auto &[operation, count] : result.errors)
        std::printf(", %s %d", operation.c_str(), count);
    std::printf("; %d of %d connections open at the end\n", result.connectedAtEnd, options.load.workstations);
    for (const std::string &error : result.firstErrors)
        std::printf("    e.g. %s\n", error.c_str());
    if (!options.serverPids.empty()) {
        // Memory per connection is the RSS growth divided by the number of workstations: 51,200 KB
        // of growth over 1024 workstations gives 50 KB.
        std::printf("  server      CPU %.1f%% of one core; RSS %ld MB before, %ld MB with all logged in (%.0f KB per connection)\n",
                    serverCpu, rssBefore / 1024, rssLoggedIn / 1024,
                    double(rssLoggedIn - rssBefore) / options.load.workstations);
    }
    std::printf("  generator   CPU %.1f%% of one core; ticks started late by p99 %.2f ms, max %.2f ms\n", ownCpu,
                lag.p99, lag.max);
    // The fields are label, workstations, login p50/p99/max, write-back p50/p99/max, errors,
    // server CPU % and KB per connection.
    std::printf("RESULT\t%s\t%d\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t%.1f\t%.0f\n", options.label.c_str(),
                options.load.workstations, login.p50, login.p99, login.max, write.p50, write.p99, write.max, errors,
                serverCpu, double(rssLoggedIn - rssBefore) / options.load.workstations);
    mysql_library_end();
    return errors == 0 ? 0 : 3;
}
