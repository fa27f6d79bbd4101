#include "ProgramStart.h"

#include "LogFormat.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *ProgramVersion() { return TOLLVANE_VERSION; }

std::optional<int> BeginProgram(int argc, char *argv[], const char *name, bool startLine)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, ProgramVersion());
        return 0;
    }
    LogFormat::install();
    if (startLine)
        qInfo("%s %s starting (pid %lld)", name, ProgramVersion(),
              static_cast<long long>(::getpid()));
    return std::nullopt;
}
