// The lock client's program file. Loading Qt's libraries takes longer than a screen may stay
// open, so this covers the screen and holds keyboard and pointer through plain xcb first, then
// loads the client from tollvane-client.so beside itself and hands it the cover: one process,
// one pid, one executable for the watchdog and the instance lock to recognise.
#include "Launch.h"

int main(int argc, char *argv[])
{
    // Any argument (--help, --version, a wrong one) is answered without touching the display.
    const bool cover = argc == 1 && coverAtStartWanted("/proc/self/exe");
    return launchModule(argc, argv, "tollvane", "tollvane-client.so",
                        cover ? CoverFirst::UnlessHeld : CoverFirst::No);
}
