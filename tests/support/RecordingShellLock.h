#pragma once

#include "lockdown/ScreenHold.h"
#include "lockdown/SessionClients.h"
#include "lockdown/ShellLock.h"

#include <QStringList>

// Keeps every lockdown call in order as text, e.g. "enableAltTab2(42,false)".
class RecordingShellLock : public ShellLock
{
public:
    QStringList calls;
    // What majorVersion() reports. Set it before the code under test asks.
    int reportedVersion = 0;

    void showStartButton(bool show) override;
    void showTaskbar(bool show) override;
    void enableAltTab1(bool enable) override;
    void enableAltTab2(WindowId window, bool enable) override;
    void enableTaskManager(bool enable) override;
    void enableTaskSwitching(bool enable) override;
    void enableCtrlAltDel(bool enable) override;
    int majorVersion() override;
    WindowId findWindow(const QString &className, const QString &windowName) override;
    void showWindow(WindowId window, int cmd) override;
};

// Records engage/release; always reports the hold as taken.
class RecordingScreenHold : public ScreenHold
{
public:
    QStringList calls;
    // Set by engage and cleared by a successful release. isHeld() reports it.
    bool held = false;
    bool releaseFails = false; // release() throws, still holding

    bool engage(QWidget &window) override;
    void release() override;
    bool isHeld() const override { return held; }
};

// Records snapshot/endNewClients in order.
class RecordingSessionClients : public SessionClients
{
public:
    // "snapshot" and "endNewClients" entries, in the order the code under test made them.
    QStringList calls;

    void snapshot() override { calls << QStringLiteral("snapshot"); }
    void endNewClients() override { calls << QStringLiteral("endNewClients"); }
};
