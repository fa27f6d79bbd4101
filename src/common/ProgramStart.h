#pragma once

#include <optional>

// What the first step of a program needs to know about it.
struct ProgramDescription
{
    const char *name;
    // The --help text of a program that takes no arguments besides --help and --version, which
    // then refuses any other; null for a program that reads its own arguments.
    const char *usage = nullptr;
    // Whether the first log line names the program and its version.
    bool startLine = true;
};

// The first step of every program of the suite, before it touches a display or a file:
// answers --version (and --help, and refuses other arguments, where the description has a
// usage), installs the log format and writes the start line. Returns the exit status when the
// program has nothing more to do: 0 after an answer, 2 after a refusal.
std::optional<int> beginProgram(int argc, char *argv[], const ProgramDescription &program);

// The first log line: the program, its version and its pid.
void logProgramStart(const char *name);

// Refuses a command line with one line on standard error; returns the exit status, 2.
int refuseArguments(const char *name, const char *reason);

// The version of this build, e.g. "0.1.0".
const char *programVersion();

// What --version prints after the version line: copyright, licence, warranty.
const char *programLicence();
