#pragma once

#include <QLoggingCategory>

// One category per subsystem; they go to stderr (the journal when run as a service).
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcLockConsole)
Q_DECLARE_LOGGING_CATEGORY(lcLockdown)
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
