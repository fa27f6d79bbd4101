#pragma once

#include "RecordingProcessUtility.h"
#include "RecordingShellLock.h"
#include "TestSettings.h"
#include "Widgets.h"

#include "accounts/OdbcAccountStore.h"
#include "lockconsole/FR_kentrikh.h"

#include <memory>

// A lock window wired to recording fakes and a temporary settings file. Its account checks
// talk to the private MariaDB on the test's own thread unless the test gives other stores.
struct LockWindowFixture
{
    static AccountStoreFactory odbcStores()
    {
        return [] { return std::make_unique<OdbcAccountStore>(); };
    }

    explicit LockWindowFixture(const QByteArray &ini = QByteArray(),
                               AccountStoreFactory stores = odbcStores())
        : settings(ini), script(std::make_shared<ProcessScript>()),
          window(LockConsoleServices{shellLock, screenHold,
                                     RecordingProcessUtility::factory(script), std::move(stores),
                                     settings.file(), settings.folder()})
    {
    }

    TestSettings settings;
    RecordingShellLock shellLock;
    RecordingScreenHold screenHold;
    std::shared_ptr<ProcessScript> script;
    FR_kentrikh window;
};
