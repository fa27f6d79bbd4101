// watchdog.exe's program file, Qt-free. Started by the deployment's unit with --cover-at-start,
// it is the first program of the lock on a fresh X session: it covers the screen and holds
// keyboard and pointer through plain xcb before the watchdog proper (tollvane-watchdog.so
// beside it, Qt Core) is loaded, unless a lock client already holds the display.
#include "launcher/Launch.h"

#include <climits>
#include <cstring>

int main(int argc, char *argv[])
{
    bool asked = false;
    bool answering = false;
    for (int i = 1; i < argc; ++i) {
        const auto is = [argument = argv[i]](const char *option) { return std::strcmp(argument, option) == 0; };
        asked = asked || is("--cover-at-start");
        answering = answering || is("--help") || is("-h") || is("--version");
    }
    char client[PATH_MAX];
    // A keyboard held by someone else is most likely the lock that just ended (the unit
    // restarts at once): the watchdog grabs again until it has it, as after a crash.
    const bool cover = asked && !answering && besideThisProgram("tollvane", client, sizeof client)
            && coverAtStartWanted(client);
    return launchModule(argc, argv, "watchdog.exe", "tollvane-watchdog.so",
                        cover ? CoverFirst::Always : CoverFirst::No);
}
