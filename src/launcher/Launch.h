#pragma once

#include "StartCover.h"

#include <cstddef>

// A program of the lock in two parts: a Qt-free executable that may cover the screen at once,
// and the module beside it that holds the program proper and is loaded after.

// The file `name` in the folder of the running program's file (links resolved), where its
// companions are; false when the path does not fit in `size`.
bool besideThisProgram(const char *name, char *path, size_t size);

// How a program covers the screen before its module is loaded.
enum class CoverFirst {
    No,
    // Unless another client holds the keyboard, which then stays in charge.
    UnlessHeld,
    // Even then: the module grabs again until it has keyboard and pointer.
    Always,
};

// Covers the screen first as asked, then loads `module` from the program's folder and runs its
// entry with the cover. Returns the module's exit status, or 1 with a line on standard error
// when it cannot be loaded.
int launchModule(int argc, char *argv[], const char *program, const char *module, CoverFirst cover);

// The modules' entry: main() with the cover, null when there is none.
using ModuleEntry = int(int argc, char **argv, StartCover *cover);
inline constexpr char kModuleEntry[] = "tollvane_module_main";
