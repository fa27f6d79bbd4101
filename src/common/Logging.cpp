/*
 * Defines the logging categories declared in the header, the bench one enabled from warnings up
 * only. Also reads the steady clock in nanoseconds for benchmark time stamps.
 */
#include "Logging.h"

#include <chrono>

Q_LOGGING_CATEGORY(lcSettings, "tollvane.settings")
Q_LOGGING_CATEGORY(lcLockConsole, "tollvane.lockconsole")
Q_LOGGING_CATEGORY(lcLockdown, "tollvane.lockdown")
Q_LOGGING_CATEGORY(lcAccounts, "tollvane.accounts")
Q_LOGGING_CATEGORY(lcSession, "tollvane.session")
Q_LOGGING_CATEGORY(lcPlatform, "tollvane.platform")
Q_LOGGING_CATEGORY(lcFloor, "tollvane.floor")
Q_LOGGING_CATEGORY(lcBench, "tollvane.bench", QtWarningMsg)

qint64 benchClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
