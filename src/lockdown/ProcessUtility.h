#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <stdexcept>

// A failing process operation reports this to its caller.
class ProcessError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Finds, starts and ends processes and restarts the computer. Instances are independent:
// a fresh one serves as well as a kept one. Every operation may throw ProcessError.
class ProcessUtility
{
public:
    virtual ~ProcessUtility() = default;

    // A mode value that startProgram takes back unchanged.
    virtual qint32 startMode() = 0;
    // Ends every process with that image name (executable base name, case ignored).
    virtual qint32 killProcess(const QString &imageName) = 0;
    // 0 when no process with that image name runs, more than 0 when at least one does.
    virtual qint32 findProcess(const QString &imageName) = 0;
    // Starts the program without waiting for it.
    virtual qint32 startProgram(const QString &path, const QString &arguments, qint32 mode) = 0;
    // With 6 (reboot 2 + force 4) the computer restarts, applications forced to close.
    virtual qint32 restartSystem(qint32 flags) = 0;
};

using ProcessUtilityFactory = std::function<std::unique_ptr<ProcessUtility>()>;
