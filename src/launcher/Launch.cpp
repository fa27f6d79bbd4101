/*
 * Covers the screen when asked, then loads the named module from the running executable's folder
 * and calls its entry with the cover, or with null when the screen was not covered. Each failure
 * to find, load or resolve the module prints one line and returns 1.
 */
#include "Launch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

bool besideThisProgram(const char *name, char *path, size_t size)
{
    char file[PATH_MAX];
    // readlink does not end the text with a NUL, so one byte is kept free for it.
    const ssize_t length = ::readlink("/proc/self/exe", file, sizeof file - 1);
    if (length <= 0)
        return false;
    file[length] = '\0';
    char *slash = std::strrchr(file, '/');
    if (!slash)
        return false;
    *slash = '\0';
    // snprintf returns the full length wanted; a result equal to size or larger means the path was
    // cut short.
    return std::snprintf(path, size, "%s/%s", file, name) < int(size);
}

int launchModule(int argc, char *argv[], const char *program, const char *module, CoverFirst coverFirst)
{
    StartCover cover;
    const bool covered = coverFirst != CoverFirst::No
            && coverTheScreen(cover, coverFirst == CoverFirst::Always);

    char library[PATH_MAX];
    if (!besideThisProgram(module, library, sizeof library)) {
        std::fprintf(stderr, "%s: cannot find the folder of this program\n", program);
        return 1;
    }
    // RTLD_NOW resolves every symbol here, so a missing one fails at this step rather than later
    // in the run.
    void *handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", program, module, ::dlerror());
        return 1;
    }
    auto *entry = reinterpret_cast<ModuleEntry *>(::dlsym(handle, kModuleEntry));
    if (!entry) {
        std::fprintf(stderr, "%s: %s has no %s\n", program, library, kModuleEntry);
        return 1;
    }
    return entry(argc, argv, covered ? &cover : nullptr);
}
