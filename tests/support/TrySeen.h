#pragma once

#include <QTest>

// Waits until expr has been true once. QTRY_VERIFY evaluates its expression again after it
// held and fails when the state has moved on meanwhile: a window list while windows map, a
// balance while ticks land. Use this where the test needs the moment, not a lasting state.
#define TRY_SEEN_WITH_TIMEOUT(expr, timeout)                                                \
    do {                                                                                    \
        bool trySeen_ = false;                                                              \
        QTRY_VERIFY2_WITH_TIMEOUT(trySeen_ || (trySeen_ = bool(expr)), #expr, timeout);     \
    } while (false)
