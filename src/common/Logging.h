#pragma once

#include <QLoggingCategory>

// One category per subsystem; they go to stderr (the journal when run as a service).
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcLockConsole)
Q_DECLARE_LOGGING_CATEGORY(lcLockdown)
Q_DECLARE_LOGGING_CATEGORY(lcAccounts)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
// The operator's floor: the workstation's reports, and the journal's line per session.
Q_DECLARE_LOGGING_CATEGORY(lcFloor)
// Off by default: timestamps for the benchmarks (QT_LOGGING_RULES="tollvane.bench.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcBench)

// CLOCK_MONOTONIC in nanoseconds, the clock the benchmarks' outside probes read.
qint64 benchClockNs();
