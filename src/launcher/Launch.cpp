#include "Launch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string file(path, static_cast<size_t>(length));
    return file.substr(0, file.rfind('/'));
}

int launchModule(int argc, char *argv[], const char *program, const char *module, CoverFirst coverFirst)
{
    StartCover cover;
    const bool covered = coverFirst != CoverFirst::No
            && coverTheScreen(cover, coverFirst == CoverFirst::Always);

    const std::string library = executableFolder() + '/' + module;
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", program, module, ::dlerror());
        return 1;
    }
    auto *entry = reinterpret_cast<ModuleEntry *>(::dlsym(handle, kModuleEntry));
    if (!entry) {
        std::fprintf(stderr, "%s: %s has no %s\n", program, library.c_str(), kModuleEntry);
        return 1;
    }
    return entry(argc, argv, covered ? &cover : nullptr);
}
