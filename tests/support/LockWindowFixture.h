#pragma once

#include "RecordingProcessUtility.h"
#include "RecordingShellLock.h"
#include "TestSettings.h"
#include "Widgets.h"

#include "accounts/AccountsWorker.h"
#include "accounts/OdbcAccountStore.h"
#include "lockconsole/LockWindow.h"

#include <QTest>

#include <memory>

// A lock window wired to recording fakes and a temporary settings file. Its account checks
// and sessions run queued on the test's own thread (so that the test can read their
// database connections), against the private MariaDB unless the test gives other stores;
// a test may also give the real session clients of its platform.
struct LockWindowFixture
{
    static AccountStoreFactory odbcStores()
    {
        return [] { return std::make_unique<OdbcAccountStore>(); };
    }

    explicit LockWindowFixture(const QByteArray &ini = QByteArray(),
                               AccountStoreFactory stores = odbcStores(),
                               SessionClients *platformClients = nullptr,
                               ProgramEndWatch *companionEndWatch = nullptr)
        : settings(ini), script(std::make_shared<ProcessScript>()),
          window(LockConsoleServices{shellLock, screenHold,
                                     platformClients ? *platformClients : sessionClients,
                                     RecordingProcessUtility::factory(script), worker, std::move(stores),
                                     settings.file(), settings.folder(), companionEndWatch})
    {
    }

    // Clicks Login and waits until the account check it started, if any, has shown its
    // outcome; false when none came (the server's time-out is 5 s).
    bool clickLogin()
    {
        window.onLoginClicked();
        return QTest::qWaitFor([this] { return window.state() != LockWindow::State::Checking; }, 15000);
    }

    TestSettings settings;
    RecordingShellLock shellLock;
    RecordingScreenHold screenHold;
    RecordingSessionClients sessionClients;
    std::shared_ptr<ProcessScript> script;
    AccountsWorker worker{AccountsWorker::Placement::CallerThread};
    LockWindow window;
};
