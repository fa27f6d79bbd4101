#pragma once

#include <optional>

// The first step of every program of the suite: answers --version, installs the log format
// and, when startLine is set, names the program and its version in the first log line.
// Returns the exit status when the program has nothing more to do.
std::optional<int> BeginProgram(int argc, char *argv[], const char *name, bool startLine = true);

// The version of this build, e.g. "0.1.0".
const char *ProgramVersion();
