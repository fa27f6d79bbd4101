/*
 * Defines one logging category per subsystem, each name under the shared tollvane prefix.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcSettings, "tollvane.settings")
Q_LOGGING_CATEGORY(lcLockConsole, "tollvane.lockconsole")
Q_LOGGING_CATEGORY(lcLockdown, "tollvane.lockdown")
Q_LOGGING_CATEGORY(lcAccounts, "tollvane.accounts")
Q_LOGGING_CATEGORY(lcSession, "tollvane.session")
Q_LOGGING_CATEGORY(lcPlatform, "tollvane.platform")
