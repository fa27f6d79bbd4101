#pragma once

#include "AccountStore.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

// What a tick or the end of a session came to; delivered to the window by a queued signal.
struct SessionOutcome
{
    enum class Kind {
        Continue, // charged; balance is what the table holds now
        TimeUp,   // charged; 1 second or less is left and the session is over
        Lost,     // a charge failed (cause); the session is over
        Ended,    // ended as asked, the seconds used charged; balance as stored
        EndedByOperator, // charged; the operator's floor asked for the end, taken as an Exit
    };
    Kind kind = Kind::Continue;
    qint32 balance = 0;
    QString cause;
};
Q_DECLARE_METATYPE(SessionOutcome)

// One user's paid time at this workstation: made by a successful account check, owned by
// the countdown window. It keeps its own monotonic clock and charges every full tick from
// its own timer, on the thread it lives on (the accounts worker), so nothing that stalls the
// windows stalls the charge. The account connection lives exactly as long as the session.
class Session : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 TickSeconds = 10;
    static constexpr qint64 TickMs = TickSeconds * 1000;
    // Milliseconds of a clock that never goes back.
    using Clock = std::function<qint64()>;
    static Clock steadyClock();

    Session(qint32 userId, qint32 timeLeft, std::unique_ptr<AccountStore> connection,
            Clock clock = steadyClock(), QObject *parent = nullptr);
    // Closes the connection; charges nothing.
    ~Session() override;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    qint32 userId() const { return m_userId; }
    // The balance as last stored (or as found by the login); safe to read from any thread.
    qint32 timeLeft() const { return m_timeLeft.load(); }
    // True once the session has reported its last outcome.
    bool isOver() const { return m_phase.load() == Phase::Over; }

public Q_SLOTS:
    // The user has the computer from now on: the clock runs and the first tick is due in 10 s.
    void start();
    // Charges every full tick elapsed since the last charge (a late tick charges all of them,
    // stopping once the time is up) and reports the outcome. Early or after the end: nothing.
    void tick();
    // Ends the session: the full ticks elapsed and the seconds used of the running tick,
    // rounded up, are charged; then the connection closes and Ended is reported. Queued
    // behind a charge in flight, it runs after it. A session never started charges nothing.
    void end();

Q_SIGNALS:
    // A charge is under way.
    void charging();
    void outcome(const SessionOutcome &outcome);
    // The operator's floor asks the window to show this; read with a tick's charge.
    void operatorMessage(const QString &message);

private:
    enum class Phase { NotStarted, Running, Over };

    // Charges up to `due` ticks; Continue, TimeUp or Lost.
    SessionOutcome chargeTicks(qint64 due);
    // Charges the seconds used since the last charge, rounded up; returns them, 0 when none
    // were due or the charge failed (logged).
    qint32 chargeUsedSeconds(qint64 now);
    void armTimer(qint64 now);
    void finish(const SessionOutcome &last);

    const qint32 m_userId;
    std::atomic<qint32> m_timeLeft;
    std::atomic<Phase> m_phase{Phase::NotStarted};
    std::unique_ptr<AccountStore> m_connection;
    FloorRequest m_request; // what the operator asked with the charges of this tick
    Clock m_clock;
    qint64 m_chargedUntil = 0; // clock time up to which the session is paid
    QTimer *m_timer = nullptr;
};
