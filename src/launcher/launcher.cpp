// The lock client's program file. Loading Qt's libraries takes longer than a screen may stay
// open, so this covers the screen and holds keyboard and pointer through plain xcb first, then
// loads the client from tollvane-client.so beside itself and hands it the cover: one process,
// one pid, one executable for the watchdog and the instance lock to recognise.
#include "StartCover.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The folder of this program's file, links resolved: where its companions are installed.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string file(path, static_cast<size_t>(length));
    return file.substr(0, file.rfind('/'));
}

} // namespace

int main(int argc, char *argv[])
{
    StartCover cover;
    const bool covered = coverAtStartWanted(argc) && coverTheScreen(cover);

    const std::string library = programFolder() + '/' + kClientLibrary;
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "tollvane: cannot load the lock client: %s\n", ::dlerror());
        return 1;
    }
    auto *entry = reinterpret_cast<ClientEntry *>(::dlsym(handle, kClientEntry));
    if (!entry) {
        std::fprintf(stderr, "tollvane: %s has no %s\n", library.c_str(), kClientEntry);
        return 1;
    }
    return entry(argc, argv, covered ? &cover : nullptr);
}
