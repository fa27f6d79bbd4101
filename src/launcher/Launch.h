#pragma once

#include "StartCover.h"

#include <string>

// A program of the lock in two parts: a Qt-free executable that may cover the screen at once,
// and the module beside it that holds the program proper and is loaded after.

// The folder of the running program's file, links resolved: where its companions are.
std::string executableFolder();

// Covers the screen first when coverFirst (and it can be had), then loads `module` from the
// program's folder and runs its entry with the cover. Returns the module's exit status, or 1
// with a line on standard error when it cannot be loaded.
int launchModule(int argc, char *argv[], const char *program, const char *module, bool coverFirst);

// The modules' entry: main() with the cover, null when there is none.
using ModuleEntry = int(int argc, char **argv, StartCover *cover);
inline constexpr char kModuleEntry[] = "tollvane_module_main";
