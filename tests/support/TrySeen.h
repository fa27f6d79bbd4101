#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTest>

// Waits until expr holds, for timeout ms by the clock, looking every 50 ms. QTRY counts its
// steps rather than the time, so a slow look or a wait that comes back early changes how long
// it waits; this one fails only after the time has passed, and says how long and how often it
// looked. message (a const char *, evaluated on failure only) says what the state was.
#define TRY_VERIFY2_CLOCK(expr, message, timeout)                                                   \
    do {                                                                                            \
        QElapsedTimer tryClock_;                                                                    \
        tryClock_.start();                                                                          \
        int tryLooks_ = 1;                                                                          \
        while (!(expr)) {                                                                           \
            if (tryClock_.elapsed() >= (timeout)) {                                                 \
                QFAIL(qPrintable(QStringLiteral("%1: still false after %2 ms and %3 looks. %4")     \
                                         .arg(QLatin1String(#expr))                                 \
                                         .arg(tryClock_.elapsed())                                  \
                                         .arg(tryLooks_)                                            \
                                         .arg(QString::fromUtf8(message))));                        \
            }                                                                                       \
            QTest::qWait(50);                                                                       \
            ++tryLooks_;                                                                            \
        }                                                                                           \
    } while (false)

#define TRY_VERIFY_CLOCK(expr, timeout) TRY_VERIFY2_CLOCK(expr, "", timeout)

// Waits until expr has been true once. QTRY_VERIFY evaluates its expression again after it
// held and fails when the state has moved on meanwhile: a window list while windows map, a
// balance while ticks land. Use this where the test needs the moment, not a lasting state.
#define TRY_SEEN_WITH_TIMEOUT(expr, timeout)                                                \
    do {                                                                                    \
        bool trySeen_ = false;                                                              \
        TRY_VERIFY2_CLOCK(trySeen_ || (trySeen_ = bool(expr)), "", timeout);                \
    } while (false)
