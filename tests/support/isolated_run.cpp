// Runs one test program in a world of its own and takes that world down afterwards:
//
//   isolated_run [--display] [--wm] [--db] -- PROGRAM [ARGUMENTS...]
//
// - a runtime folder of its own (XDG_RUNTIME_DIR), removed at the end;
// - with --display, a fresh Xvfb on a display number the server picks itself (-displayfd, so
//   launchers running side by side never race for one), the keyboard layouts the tests type
//   with, and TOLLVANE_TEST_DISPLAY naming it: X11 tests refuse any display without it;
// - with --wm, openbox on that display, ready before the test starts;
// - with --db, a private MariaDB of its own for the test's time: the first free port of
//   TOLLVANE_DB_PORTS (else TOLLVANE_DB_PORT, else 33306), held by a lock on a file named after
//   it; while every one is taken it waits, so tests in parallel never share rows;
// - at the end every process the test left behind, reparented orphans included (this
//   launcher is their subreaper), is killed by pid, then the window manager and the server.
// Exits with the test's status.

#include <xcb/xcb.h>

#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

void say(const std::string &text)
{
    std::fprintf(stderr, "isolated_run: %s\n", text.c_str());
}

pid_t spawn(const std::vector<std::string> &command, int keepFd = -1, const char *logPath = nullptr)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Helpers die with the launcher even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (logPath) {
        const int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
    }
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "isolated_run: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// Reaps whatever has ended (our children and the orphans handed to us) without blocking.
void reapAll()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

volatile sig_atomic_t interrupted = 0;

// Waits for pid to end, reaping any orphan that ends meanwhile; returns its wait status. An
// interrupted launcher passes SIGTERM on once.
int waitFor(pid_t pid)
{
    bool passedOn = false;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == pid)
            return status;
        if (ended < 0 && errno == ECHILD)
            return 0;
        if (interrupted && !passedOn) {
            kill(pid, SIGTERM);
            passedOn = true;
        }
    }
}

bool stillThere(pid_t pid)
{
    reapAll();
    return kill(pid, 0) == 0;
}

void stop(pid_t pid)
{
    if (pid <= 0 || !stillThere(pid))
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && stillThere(pid); ++i)
        std::this_thread::sleep_for(20ms);
    if (stillThere(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string exeOf(pid_t pid)
{
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("?");
}

// Every live process below `root` in the process tree.
std::set<pid_t> descendantsOf(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR *proc = opendir("/proc")) {
        while (const dirent *entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // The command name may hold blanks and parentheses: the fields start after the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (state != "Z" && state != "X")
                children.emplace(parent, pid);
        }
        closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            if (found.insert(it->second).second)
                todo.push_back(it->second);
        }
    }
    return found;
}

// Kills by pid what the test left running (a respawning parent goes in the same sweep as
// its child); returns how many were left.
int endLeftovers(const std::set<pid_t> &keep)
{
    int left = 0;
    for (int round = 0; round < 50; ++round) {
        std::set<pid_t> found = descendantsOf(getpid());
        for (pid_t pid : keep)
            found.erase(pid);
        for (pid_t pid : keep) {
            for (pid_t child : descendantsOf(pid))
                found.erase(child);
        }
        if (found.empty())
            break;
        for (pid_t pid : found) {
            if (round == 0) {
                say("the test left pid " + std::to_string(pid) + " (" + exeOf(pid) + ") running: killed");
                ++left;
            }
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(20ms);
        reapAll();
    }
    return left;
}

int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    return remove(path);
}

// The display number Xvfb writes to the pipe once it listens.
std::string readDisplayNumber(int fd, pid_t server)
{
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n')
                return number;
            number.push_back(c);
            continue;
        }
        if (n == 0 || !stillThere(server))
            break;
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// True once a window of ours asked to be mapped is mapped by the window manager. The manager
// announces itself before it has finished starting; a window mapped in between can stay
// unmapped for good, and a test waiting for its panel to show would fail.
bool managerMaps(xcb_connection_t *connection, pid_t manager,
                 std::chrono::steady_clock::time_point deadline)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline && stillThere(manager)) {
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, probe);
        const auto giveUp = std::chrono::steady_clock::now() + 1s;
        while (!mapped && std::chrono::steady_clock::now() < giveUp) {
            xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, probe), nullptr);
            mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
            if (!mapped)
                std::this_thread::sleep_for(10ms);
        }
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
    }
    return mapped;
}

// True once a window manager announces itself on the root window and maps windows.
bool waitForWindowManager(const std::string &display, pid_t manager)
{
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ready && std::chrono::steady_clock::now() < deadline && stillThere(manager)) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        ready = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        if (!ready)
            std::this_thread::sleep_for(10ms);
    }
    ready = ready && managerMaps(connection, manager, deadline);
    xcb_disconnect(connection);
    return ready;
}

// Takes one of the private servers for the test's time; returns the held lock (-1 when
// interrupted).
int takeDatabase()
{
    std::vector<std::string> ports;
    const char *list = std::getenv("TOLLVANE_DB_PORTS");
    std::istringstream words(list ? list : "");
    for (std::string port; words >> port;)
        ports.push_back(port);
    if (ports.empty()) {
        const char *one = std::getenv("TOLLVANE_DB_PORT");
        ports.push_back(one && *one ? one : "33306");
    }
    while (!interrupted) {
        for (const std::string &port : ports) {
            const std::string path = "/tmp/tollvane-db-" + port + ".lock";
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                setenv("TOLLVANE_DB_PORT", port.c_str(), 1);
                return fd;
            }
            if (fd >= 0)
                close(fd);
        }
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    bool withDisplay = false;
    bool withManager = false;
    bool withDatabase = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--display") {
            withDisplay = true;
        } else if (arg == "--db") {
            withDatabase = true;
        } else if (arg == "--wm") {
            withDisplay = withManager = true;
        } else if (arg == "--") {
            ++first;
            break;
        } else {
            say("unknown argument " + arg + "; usage: isolated_run [--display] [--wm] [--db] -- PROGRAM [ARGS...]");
            return 2;
        }
    }
    if (first >= argc) {
        say("usage: isolated_run [--display] [--wm] [--db] -- PROGRAM [ARGS...]");
        return 2;
    }

    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A terminated launcher still takes its world down (CTest's time-out sends SIGKILL to
    // the tree, but an interrupted run sends SIGINT/SIGTERM to us first).
    struct sigaction onStop = {};
    onStop.sa_handler = [](int) { interrupted = 1; }; // no SA_RESTART: waitpid returns
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);

    char runtimeTemplate[] = "/tmp/tollvane-test-XXXXXX";
    const char *runtime = mkdtemp(runtimeTemplate);
    if (!runtime) {
        say(std::string("cannot make a runtime folder: ") + std::strerror(errno));
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    // Neither the developer's session bus nor one launched through the X display: libdbus
    // would fork a threaded test program for it, which the sanitizer's allocator can hang.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TOLLVANE_TEST_DISPLAY");
    if (withDatabase && takeDatabase() < 0)
        return 1;

    pid_t server = 0;
    pid_t manager = 0;
    int status = 1;
    bool ready = true;
    if (withDisplay) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            say("cannot make a pipe");
            return 1;
        }
        const std::string log = std::string(runtime) + "/xvfb.log";
        server = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x800x24",
                        "-nolisten", "tcp", "-noreset"},
                       pipeFds[1], log.c_str());
        close(pipeFds[1]);
        const std::string number = readDisplayNumber(pipeFds[0], server);
        close(pipeFds[0]);
        if (number.empty()) {
            say("Xvfb did not start; see its log above");
            std::ifstream text(log);
            std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(text), {}).c_str());
            ready = false;
        } else {
            const std::string display = ":" + number;
            setenv("DISPLAY", display.c_str(), 1);
            setenv("TOLLVANE_TEST_DISPLAY", display.c_str(), 1);
            setenv("XDG_SESSION_TYPE", "x11", 1);
            // Greek is typed by some tests; xdotool needs the layout present.
            waitFor(spawn({"setxkbmap", "-layout", "us,gr"}));
            if (withManager) {
                const std::string managerLog = std::string(runtime) + "/openbox.log";
                manager = spawn({"openbox", "--sm-disable"}, -1, managerLog.c_str());
                if (!waitForWindowManager(display, manager)) {
                    say("openbox did not come up on " + display);
                    ready = false;
                }
            }
        }
    }

    if (ready && !interrupted) {
        std::vector<std::string> command(argv + first, argv + argc);
        const pid_t test = spawn(command);
        status = waitFor(test);
    }

    std::set<pid_t> keep;
    if (server > 0)
        keep.insert(server);
    if (manager > 0)
        keep.insert(manager);
    endLeftovers(keep);
    stop(manager);
    stop(server);
    endLeftovers({});
    nftw(runtime, removeEntry, 16, FTW_DEPTH | FTW_PHYS);

    if (!ready)
        return 1;
    if (WIFSIGNALED(status)) {
        say(std::string("the test was ended by signal ") + strsignal(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
