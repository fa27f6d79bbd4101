// Grows the screen under a running lock client, over and over, and measures from outside how
// soon the lock window covers it: from the root window's ConfigureNotify with the larger size
// to the lock window's with the same size, both as they reach this probe. Each round first
// switches the output to a smaller mode (added for the run, removed after) and waits until the
// lock window has followed. The modes are set by the xrandr tool, started in the background so
// that its own start-up stays out of the figure.
//
//   screen_follow [--rounds N] [--timeout-ms N] [--log FILE] -- CLIENT
//
// Prints one line per round and key=value medians; exits non-zero when a round failed.
#include "probe/Proc.h"
#include "probe/XWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr const char *kSmallMode = "tollvane-bench-1024x700";

struct Options
{
    int rounds = 20;
    int timeoutMs = 5000;
    std::string log;
    std::string client;
};

Options parse(int argc, char *argv[])
{
    Options options;
    int i = 1;
    // Every option takes a value; the client follows "--".
    for (; i + 1 < argc && std::string(argv[i]) != "--"; i += 2) {
        const std::string name = argv[i];
        int *number = name == "--rounds" ? &options.rounds : name == "--timeout-ms" ? &options.timeoutMs : nullptr;
        if (number)
            *number = std::atoi(argv[i + 1]);
        else if (name == "--log")
            options.log = argv[i + 1];
        else
            break;
    }
    if (i + 1 >= argc || std::string(argv[i]) != "--") {
        std::fprintf(stderr, "usage: screen_follow [--rounds N] [--timeout-ms N] [--log FILE] -- CLIENT\n");
        std::exit(2);
    }
    options.client = argv[i + 1];
    return options;
}

// The middle value (the upper one of an even count); -1 for none.
double middle(std::vector<double> values)
{
    if (values.empty())
        return -1;
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

std::string output(const std::string &command)
{
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

// The first connected output and its current mode, from `xrandr --current`.
bool currentOutput(std::string &name, std::string &mode)
{
    const std::string text = output("xrandr --current");
    size_t at = text.find(" connected");
    if (at == std::string::npos)
        return false;
    const size_t lineStart = text.rfind('\n', at);
    name = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                       at - (lineStart == std::string::npos ? 0 : lineStart + 1));
    const size_t star = text.find('*', at);
    if (star == std::string::npos)
        return false;
    const size_t modeLine = text.rfind('\n', star) + 1;
    const size_t first = text.find_first_not_of(' ', modeLine);
    mode = text.substr(first, text.find(' ', first) - first);
    return !name.empty() && !mode.empty();
}

pid_t startXrandr(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv{const_cast<char *>("xrandr")};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start xrandr");
    return pid;
}

void runXrandr(const std::vector<std::string> &arguments)
{
    int status = 0;
    waitpid(startXrandr(arguments), &status, 0);
}

class Probe
{
public:
    Probe()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            throw std::runtime_error("cannot open the display");
        m_root = DefaultRootWindow(m_display);
        XSelectInput(m_display, m_root, StructureNotifyMask);
    }
    ~Probe() { XCloseDisplay(m_display); }

    // The lock window the client announces, once it holds its lock; 0 after timeoutMs.
    Window waitForLock(int timeoutMs)
    {
        const Atom property = XInternAtom(m_display, "_TOLLVANE_LOCK", False);
        const int64_t end = bench::nowNs() + int64_t(timeoutMs) * 1000000;
        while (bench::nowNs() < end) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_display, m_root, property, 0, 3, False, XA_CARDINAL, &type, &format, &count,
                                   &after, &data) == Success
                && data) {
                const auto *values = reinterpret_cast<const long *>(data);
                const Window window = count == 3 && values[1] == 1 ? Window(values[0]) : 0;
                XFree(data);
                if (window) {
                    XSelectInput(m_display, window, StructureNotifyMask);
                    XSync(m_display, False);
                    return window;
                }
            }
            usleep(10000);
        }
        return 0;
    }

    int width(Window window)
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        return XGetGeometry(m_display, window, &root, &x, &y, &w, &h, &border, &depth) ? int(w) : -1;
    }

    // Reads events until the root and then the window have the given width. Nanoseconds from
    // the root's ConfigureNotify to the window's; -1 when either did not come in time.
    int64_t follow(Window window, int targetWidth, int timeoutMs)
    {
        int64_t rootAt = -1;
        const int64_t end = bench::nowNs() + int64_t(timeoutMs) * 1000000;
        while (bench::nowNs() < end) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != ConfigureNotify || event.xconfigure.width != targetWidth)
                    continue;
                const int64_t now = bench::nowNs();
                if (event.xconfigure.window == m_root && rootAt < 0)
                    rootAt = now;
                else if (event.xconfigure.window == window && rootAt >= 0)
                    return now - rootAt;
            }
            pollfd item{ConnectionNumber(m_display), POLLIN, 0};
            poll(&item, 1, 10);
        }
        return -1;
    }

    void drain()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

private:
    Display *m_display = nullptr;
    Window m_root = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    const Options options = parse(argc, argv);
    std::string outputName, fullMode;
    if (!currentOutput(outputName, fullMode)) {
        std::fprintf(stderr, "screen_follow: no active RandR output\n");
        return 2;
    }
    const int fullWidth = std::atoi(fullMode.c_str());
    runXrandr({"--newmode", kSmallMode, "63.5", "1024", "1072", "1176", "1328", "700", "703", "707", "730"});
    runXrandr({"--addmode", outputName, kSmallMode});
    int failures = 0;
    try {
        Probe probe;
        int64_t t0 = 0;
        const pid_t launched = bench::launch({options.client}, std::string(), options.log, t0);
        const Window lock = probe.waitForLock(10000);
        if (!lock)
            throw std::runtime_error("the client holds no lock");
        std::vector<double> grown;
        int notShrunk = 0;
        for (int round = 1; round <= options.rounds; ++round) {
            runXrandr({"--output", outputName, "--mode", kSmallMode});
            for (int i = 0; i < 500 && probe.width(lock) != 1024; ++i)
                usleep(10000);
            usleep(200000); // the window manager and the client settle
            if (probe.width(lock) != 1024) {
                // A lock window larger than the screen still covers it: nothing to grow from.
                std::printf("round=%d not_shrunk width=%d\n", round, probe.width(lock));
                ++notShrunk;
                continue;
            }
            probe.drain();
            const pid_t xrandr = startXrandr({"--output", outputName, "--mode", fullMode});
            const int64_t ns = probe.follow(lock, fullWidth, options.timeoutMs);
            int status = 0;
            waitpid(xrandr, &status, 0);
            std::printf("round=%d grown_cover_ms=%.3f width=%d\n", round, double(ns) / 1e6, probe.width(lock));
            std::fflush(stdout);
            if (ns < 0)
                ++failures;
            else
                grown.push_back(double(ns) / 1e6);
        }
        std::printf("rounds=%zu\nnot_shrunk=%d\ngrown_cover_median_ms=%.3f\n", grown.size(), notShrunk, middle(grown));
        bench::stopWithWatchdog(launched, bench::folderOf(options.client) + "/watchdog.exe");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "screen_follow: %s\n", error.what());
        failures = -1;
    }
    runXrandr({"--output", outputName, "--mode", fullMode});
    runXrandr({"--delmode", outputName, kSmallMode});
    runXrandr({"--rmmode", kSmallMode});
    return failures == 0 ? 0 : failures < 0 ? 2 : 1;
}
