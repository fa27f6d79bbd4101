#pragma once

#include "RecordingProcessUtility.h"
#include "RecordingShellLock.h"
#include "TestSettings.h"

#include "lockconsole/FR_kentrikh.h"
#include "lockconsole/ProgramState.h"

#include <memory>

// A lock window wired to recording fakes and a temporary settings file.
struct LockWindowFixture
{
    explicit LockWindowFixture(const QByteArray &ini = QByteArray())
        : settings(ini), script(std::make_shared<ProcessScript>()),
          window(state,
                 LockConsoleServices{shellLock, screenHold,
                                     RecordingProcessUtility::factory(script), settings.file(),
                                     settings.folder()})
    {
    }

    TestSettings settings;
    RecordingShellLock shellLock;
    RecordingScreenHold screenHold;
    std::shared_ptr<ProcessScript> script;
    ProgramState state;
    FR_kentrikh window;
};
