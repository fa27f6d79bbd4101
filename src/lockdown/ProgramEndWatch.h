#pragma once

#include <QString>

#include <functional>

// Tells a supervisor when the program it keeps running has ended, so that it need not look
// again and again while the program runs.
class ProgramEndWatch
{
public:
    virtual ~ProgramEndWatch() = default;

    // Watches the processes with that image name that run now, replacing any earlier watch,
    // and calls onEnded once, from the event loop, when one of them ends. False when none
    // runs or none could be watched: the caller keeps looking itself.
    virtual bool watch(const QString &imageName, std::function<void()> onEnded) = 0;
    // Forgets the watch: onEnded is not called after this.
    virtual void stop() = 0;
};
