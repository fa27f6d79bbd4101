/*
 * Runs the shared first step of each program. It answers --version and, for a program with a usage
 * text, --help or a refusal, all before the log handler exists; otherwise it installs the log
 * format and writes the start line.
 */
#include "ProgramStart.h"

#include "LogFormat.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

const char *programVersion() { return TOLLVANE_VERSION; }

const char *programLicence()
{
    return "Copyright 2026 The Tollvane developers\n"
           "License GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

int refuseArguments(const char *name, const char *reason)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", name, reason, name);
    return 2;
}

void logProgramStart(const char *name)
{
    qInfo("%s %s starting (pid %lld)", name, programVersion(), static_cast<long long>(::getpid()));
}

std::optional<int> beginProgram(int argc, char *argv[], const ProgramDescription &program)
{
    // An option counts only as the sole argument: "prog --version -v" is not answered here, and
    // with a usage text it is refused on its first argument.
    const auto only = [argc, argv](const char *argument) {
        return argc == 2 && std::strcmp(argv[1], argument) == 0;
    };
    if (only("--version")) {
        std::printf("%s %s\n%s", program.name, programVersion(), programLicence());
        return 0;
    }
    if (program.usage) {
        if (only("--help") || only("-h")) {
            std::fputs(program.usage, stdout);
            return 0;
        }
        if (argc > 1) {
            const std::string reason = std::string("unknown argument \"") + argv[1]
                    + "\"; this program takes none besides --help and --version";
            return refuseArguments(program.name, reason.c_str());
        }
    }
    // Installed before the start line, so that line already carries the sink's prefix.
    LogFormat::install();
    if (program.startLine)
        logProgramStart(program.name);
    return std::nullopt;
}
