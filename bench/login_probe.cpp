// Login latency of the lock client: starts it, then logs in and out again and again with
// xdotool (click the user name field, type name and password, Tab to Login, Space; then the
// countdown window's Exit). Each login is timed from the client's own timestamp at the Login
// click (tollvane.bench log category, CLOCK_MONOTONIC) to the countdown window seen viewable
// by this probe (same clock). The lock client must be configured for a reachable database.
//
//   login_probe --user NAME --password TEXT [--logins N] [--warm-up N] [--log FILE]
//               [--samples FILE] -- PATH/TO/tollvane
//
// With --session-programs N --session-account NAME, each session also starts N programs
// (xmessage) as that account, and the end of each session is timed from the client's Exit
// click to its login fields accepting input (both the client's own timestamps), once the probe
// has seen the lock back and those programs gone.
//
// Prints key=value lines: medians and spread of the measured logins.
#include "probe/Proc.h"
#include "probe/XWatch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Middle of the user name field and of the countdown window's Exit button, in pixels at
// 96 DPI: the lock window's frame sits at (16,16) with the field at (104,28) 125x26 in it;
// Exit is at (164,12) 57x33 in the countdown window.
constexpr int kUserFieldX = 16 + 104 + 62;
constexpr int kUserFieldY = 16 + 28 + 13;
constexpr int kExitX = 164 + 28;
constexpr int kExitY = 12 + 16;
constexpr int kStepTimeoutMs = 10000;
constexpr int64_t kExitRetryNs = 2000LL * 1000000;

struct Options
{
    std::string user;
    std::string password;
    int logins = 100;
    int warmUp = 3;
    std::string log = "/tmp/login_probe.log";
    std::string samples;
    std::string program;
    int sessionPrograms = 0;
    std::string sessionAccount;
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "login_probe: %s\nusage: login_probe --user NAME --password TEXT "
                 "[--logins N] [--warm-up N] [--log FILE] [--samples FILE] -- PROGRAM\n",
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
            if (i + 1 < argc)
                options.program = argv[i + 1];
            break;
        }
        if (arg == "--user")
            options.user = value();
        else if (arg == "--password")
            options.password = value();
        else if (arg == "--logins")
            options.logins = std::atoi(value().c_str());
        else if (arg == "--warm-up")
            options.warmUp = std::atoi(value().c_str());
        else if (arg == "--log")
            options.log = value();
        else if (arg == "--samples")
            options.samples = value();
        else if (arg == "--session-programs")
            options.sessionPrograms = std::atoi(value().c_str());
        else if (arg == "--session-account")
            options.sessionAccount = value();
        else
            usage(("unknown option " + arg).c_str());
    }
    if (options.program.empty() || options.user.empty() || options.password.empty()
        || options.logins < 1)
        usage("program, user and password are needed");
    if (options.sessionPrograms > 0 && options.sessionAccount.empty())
        usage("--session-programs needs --session-account");
    // Each character is sent as the key of the same name.
    for (const std::string *text : {&options.user, &options.password}) {
        if (!std::all_of(text->begin(), text->end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            usage("user and password must be letters and digits");
    }
    return options;
}

// Runs xdotool with these arguments in the background; the probe keeps watching meanwhile.
pid_t xdotool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int64_t started = 0;
    return bench::launch(argv, "", "", started);
}

// Click into the user name field, type the name, Tab, the password, Tab to Login, Space.
// A field selects all its text just after it takes the focus: a key typed before that would
// be overwritten, so each field is given a moment first.
std::vector<std::string> loginKeys(const Options &options)
{
    std::vector<std::string> args {"mousemove", std::to_string(kUserFieldX),
                                   std::to_string(kUserFieldY), "click", "1"};
    for (const std::string *text : {&options.user, &options.password}) {
        args.insert(args.end(), {"sleep", "0.05", "key", "--delay", "0"});
        for (const char c : *text)
            args.emplace_back(1, c);
        args.emplace_back("Tab");
    }
    args.emplace_back("space");
    return args;
}

// A program of the session, run as its account; it ends when the lock ends the session.
pid_t sessionProgram(const Options &options, int number)
{
    int64_t started = 0;
    return bench::launch({"/usr/bin/setpriv", "--reuid=" + options.sessionAccount,
                          "--regid=" + options.sessionAccount, "--clear-groups", "/usr/bin/xmessage",
                          "-name", "tvbench" + std::to_string(number), "a program of the session"},
                         "", "", started);
}

// True once the process has ended (reaped: it is our child).
bool ended(pid_t pid)
{
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
}

void reap(pid_t &helper)
{
    if (helper > 0) {
        waitpid(helper, nullptr, 0);
        helper = 0;
    }
}

// The client's bench timestamps, read from its log as it grows.
class LogReader
{
public:
    explicit LogReader(std::string path) : m_path(std::move(path)) { }

    // The latest timestamp logged after the given word since the last call.
    std::optional<int64_t> latest(const std::string &word)
    {
        readNew();
        std::optional<int64_t> found;
        for (const std::string &line : m_lines) {
            const auto at = line.find("tollvane.bench: " + word + " ");
            if (at != std::string::npos)
                found = std::strtoll(line.c_str() + at + 17 + word.size(), nullptr, 10);
        }
        return found;
    }
    void forget() { m_lines.clear(); }
    const std::vector<std::string> &lines() const { return m_lines; }

private:
    void readNew()
    {
        std::ifstream file(m_path);
        file.seekg(m_offset);
        std::string line;
        while (std::getline(file, line)) {
            if (file.eof())
                break; // a line still being written
            m_lines.push_back(line);
            m_offset += std::streamoff(line.size() + 1);
        }
    }

    std::string m_path;
    std::streamoff m_offset = 0;
    std::vector<std::string> m_lines;
};

struct ClientWindows
{
    bench::XWatch &watch;
    pid_t pid;
    Window lockWindow = 0;

    // The countdown window: viewable and not full-screen.
    std::optional<bench::TopLevel> countdown()
    {
        for (const bench::TopLevel &window : watch.windowsOf(pid)) {
            if (window.viewable && window.id != lockWindow && window.width < watch.rootWidth())
                return window;
        }
        return std::nullopt;
    }

    bool locked()
    {
        bool lockViewable = false;
        for (const bench::TopLevel &window : watch.windowsOf(pid)) {
            if (!window.viewable)
                continue;
            if (window.width >= watch.rootWidth() && window.height >= watch.rootHeight()) {
                lockWindow = window.id;
                lockViewable = true;
            } else {
                return false; // the countdown window still stands
            }
        }
        return lockViewable && watch.keyboardGrabbed() && watch.pointerGrabbed();
    }
};

template<typename Condition>
bool waitFor(bench::XWatch &watch, pid_t pid, Condition condition)
{
    const int64_t deadline = bench::nowNs() + int64_t(kStepTimeoutMs) * 1000000;
    while (!condition()) {
        if (bench::nowNs() > deadline || !bench::running(pid))
            return false;
        watch.wait(1);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const double at = p * double(values.size() - 1);
    const auto low = size_t(at);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

int fail(const char *step, int login, LogReader &log, pid_t pid, const std::string &watchdogPath)
{
    std::fprintf(stderr, "login_probe: login %d: %s; last lines of the client's log:\n", login,
                 step);
    for (const std::string &line : log.lines())
        std::fprintf(stderr, "  %s\n", line.c_str());
    bench::stopWithWatchdog(pid, watchdogPath);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const Options options = parse(argc, argv);
    try {
        bench::XWatch watch;
        int64_t t0 = 0;
        const std::string watchdogPath = bench::folderOf(options.program) + "/watchdog.exe";
        const pid_t pid = bench::launch({options.program}, "", options.log, t0);
        LogReader log(options.log);
        ClientWindows screen {watch, pid};
        if (!waitFor(watch, pid, [&] { return screen.locked(); }))
            return fail("the lock window did not come up locked", 0, log, pid, watchdogPath);
        usleep(500000);

        std::vector<double> outside, inside, sessionEnds;
        double cold = -1;
        int exitRetries = 0;
        for (int login = 1; login <= options.warmUp + options.logins; ++login) {
            log.forget();
            pid_t helper = xdotool(loginKeys(options));
            std::optional<bench::TopLevel> shown;
            const bool appeared
                    = waitFor(watch, pid, [&] { return (shown = screen.countdown()).has_value(); });
            const int64_t seen = bench::nowNs();
            reap(helper);
            if (!appeared)
                return fail("no countdown window after the Login click", login, log, pid, watchdogPath);

            const std::optional<int64_t> click = log.latest("onLoginClicked");
            const std::optional<int64_t> showEvent = log.latest("CountdownWindow shown");
            if (!click || !showEvent) {
                std::fprintf(stderr,
                             "login_probe: window 0x%lx %dx%d is no countdown window "
                             "(a balloon: wrong name or password typed?)\n",
                             shown->id, shown->width, shown->height);
                return fail("no tollvane.bench timestamps in the log (QT_LOGGING_RULES?)", login,
                            log, pid, watchdogPath);
            }
            const double ms = double(seen - *click) / 1e6;
            if (login == 1)
                cold = ms;
            if (login > options.warmUp) {
                outside.push_back(ms);
                inside.push_back(double(*showEvent - *click) / 1e6);
            }

            std::vector<pid_t> programs;
            for (int i = 0; i < options.sessionPrograms; ++i)
                programs.push_back(sessionProgram(options, i));
            // Each has put up its window (or ended) before the session ends.
            if (!programs.empty())
                usleep(300000);

            const auto clickExit = [&] {
                int x = 0, y = 0;
                watch.rootPosition(shown->id, x, y);
                return xdotool({"mousemove", std::to_string(x + kExitX),
                                std::to_string(y + kExitY), "click", "1"});
            };
            helper = clickExit();
            int64_t clicked = bench::nowNs();
            const bool back = waitFor(watch, pid, [&] {
                // A click that reached no button (the window still being placed) is made
                // again, and counted.
                if (!log.latest("onExitClicked") && bench::nowNs() - clicked > kExitRetryNs) {
                    reap(helper);
                    helper = clickExit();
                    clicked = bench::nowNs();
                    ++exitRetries;
                }
                return screen.locked()
                        && std::all_of(programs.begin(), programs.end(), ended)
                        && (programs.empty() || log.latest("Login accepts input").has_value());
            });
            reap(helper);
            if (!back)
                return fail("the lock window did not come back locked, the session's programs gone,"
                            " after Exit", login, log, pid, watchdogPath);
            const std::optional<int64_t> exitClick = log.latest("onExitClicked");
            const std::optional<int64_t> accepts = log.latest("Login accepts input");
            if (!programs.empty() && login > options.warmUp && exitClick && accepts)
                sessionEnds.push_back(double(*accepts - *exitClick) / 1e6);
        }
        bench::stopWithWatchdog(pid, watchdogPath);

        if (!options.samples.empty()) {
            std::ofstream samples(options.samples);
            for (size_t i = 0; i < outside.size(); ++i)
                samples << outside[i] << ' ' << inside[i] << '\n';
        }
        std::printf("logins=%zu\nfirst_ms=%.3f\nmedian_ms=%.3f\np10_ms=%.3f\np90_ms=%.3f\n"
                    "to_show_event_median_ms=%.3f\nexit_clicks_repeated=%d\n",
                    outside.size(), cold, percentile(outside, 0.5), percentile(outside, 0.1),
                    percentile(outside, 0.9), percentile(inside, 0.5), exitRetries);
        if (!sessionEnds.empty())
            std::printf("session_end_median_ms=%.3f\nsession_end_p90_ms=%.3f\n",
                        percentile(sessionEnds, 0.5), percentile(sessionEnds, 0.9));
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "login_probe: %s\n", error.what());
        return 2;
    }
}
