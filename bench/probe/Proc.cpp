#include "Proc.h"

#include "XWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace bench {

pid_t launch(const std::vector<std::string> &argv, const std::string &outFile,
             const std::string &errFile, int64_t &t0)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Files are opened in the child, truncated, and created owner-only (0600) when missing.
    if (!outFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    // posix_spawn wants a null-terminated char* array; the pointers live as long as the caller's
    // argv.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    t0 = nowNs();
    // Set in this process's own environment, which the child inherits through environ.
    setenv("BENCH_T0_NS", std::to_string(t0).c_str(), 1);
    // args[0] is taken as a path: posix_spawn does no PATH search.
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

bool running(pid_t pid)
{
    int status = 0;
    // 0 means our child exists and is unchanged; an ended child is reaped here, and a pid that is
    // not our child gives -1, so both read as not running.
    return waitpid(pid, &status, WNOHANG) == 0;
}

bool terminate(pid_t pid, int graceMs)
{
    if (!running(pid))
        return true;
    kill(pid, SIGTERM);
    // Checks every 10 ms; the default 5000 ms allows up to 500 checks before SIGKILL.
    for (int waited = 0; waited < graceMs; waited += 10) {
        if (!running(pid))
            return true;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

bool stopWithWatchdog(pid_t client, const std::string &watchdogPath)
{
    if (running(client))
        kill(client, SIGTERM);
    for (pid_t watchdog : processesRunning(watchdogPath))
        kill(watchdog, SIGTERM);
    const bool inOrder = terminate(client);
    // A watchdog still present after the client has ended is signalled again but not waited for.
    for (pid_t left : processesRunning(watchdogPath)) {
        std::fprintf(stderr, "watchdog.exe %d outlived the client; ending it\n", int(left));
        kill(left, SIGTERM);
    }
    return inOrder;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // The command name in field 2 may hold spaces or ')', so fields are counted from after the
    // last ')'; close + 2 skips ") " and lands on the state.
    std::istringstream fields(text.substr(close + 2)); // from field 3, the state
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are utime and stime in clock ticks: 250 + 50 ticks at 100 per second gives
    // 3.0 s.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoull(field);
        else if (number == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double runSeconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *folder = opendir(tasks.c_str());
    if (!folder)
        return -1;
    unsigned long long nanoseconds = 0;
    // Each thread's schedstat starts with its time on a CPU in nanoseconds; "." and ".." are
    // skipped.
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream file(tasks + '/' + entry->d_name + "/schedstat");
        unsigned long long onCpu = 0;
        if (file >> onCpu)
            nanoseconds += onCpu;
    }
    closedir(folder);
    return double(nanoseconds) / 1e9;
}

namespace {

long fieldKb(const std::string &path, const std::string &name)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // The name carries its colon, as "VmRSS:", and strtol skips the spaces before the kB
        // figure.
        if (line.compare(0, name.size(), name) == 0)
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return -1;
}

} // namespace

Memory memoryOf(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    return {fieldKb(base + "/status", "VmRSS:"), fieldKb(base + "/smaps_rollup", "Pss:")};
}

std::vector<pid_t> processesRunning(const std::string &executable)
{
    std::vector<pid_t> found;
    DIR *dir = opendir("/proc");
    if (!dir)
        return found;
    char target[PATH_MAX];
    while (const dirent *entry = readdir(dir)) {
        // Only entries starting with a digit 1 to 9 are process ids.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        // readlink writes no terminator, so one byte is kept for it; links that cannot be read are
        // skipped.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        // Compared exactly with the resolved path that /proc shows.
        if (executable == target)
            found.push_back(pid_t(std::atoi(entry->d_name)));
    }
    closedir(dir);
    return found;
}

std::string folderOf(const std::string &path)
{
    // A path without '/' gives "."; "/x" gives an empty string.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace bench
