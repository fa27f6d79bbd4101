#include "Session.h"

#include "common/Logging.h"

#include <QTimer>

#include <chrono>
#include <utility>

Session::Clock Session::steadyClock()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

Session::Session(qint32 userId, qint32 timeLeft, std::unique_ptr<AccountStore> connection, Clock clock,
                 QObject *parent)
    : QObject(parent), m_userId(userId), m_timeLeft(timeLeft), m_connection(std::move(connection)),
      m_clock(std::move(clock))
{
    qRegisterMetaType<SessionOutcome>();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // A coarse timer would let a tick come up to 5% early and find nothing due.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Session::tick);
}

Session::~Session()
{
    if (m_connection)
        m_connection->close();
}

void Session::start()
{
    if (m_phase.load() != Phase::NotStarted)
        return;
    m_phase = Phase::Running;
    m_chargedUntil = m_clock();
    armTimer(m_chargedUntil);
}

void Session::armTimer(qint64 now)
{
    m_timer->start(int(qBound<qint64>(0, m_chargedUntil + TickMs - now, TickMs)));
}

void Session::tick()
{
    if (m_phase.load() != Phase::Running)
        return;
    const qint64 now = m_clock();
    const qint64 due = (now - m_chargedUntil) / TickMs;
    if (due <= 0) {
        armTimer(now);
        return;
    }
    Q_EMIT charging();
    m_request = {};
    SessionOutcome result = chargeTicks(due);
    if (result.kind == SessionOutcome::Kind::Continue && m_request.end)
        result.kind = SessionOutcome::Kind::EndedByOperator;
    if (result.kind != SessionOutcome::Kind::Continue) {
        finish(result);
        return;
    }
    armTimer(m_clock());
    Q_EMIT outcome(result);
    if (!m_request.message.isEmpty())
        Q_EMIT operatorMessage(m_request.message);
}

SessionOutcome Session::chargeTicks(qint64 due)
{
    // Charged relative to what is stored and read back, so that a top-up or another session
    // on the account counts; charged before it is tested, so the last charge leaves 1 or
    // less. A late tick charges the ticks it missed one by one, as they would have run.
    for (qint64 i = 0; i < due; ++i) {
        try {
            m_timeLeft = m_connection->charge(TickSeconds, m_userId);
        } catch (const ChargeUnconfirmed &error) {
            m_chargedUntil += TickMs; // written, only the read-back failed
            return {SessionOutcome::Kind::Lost, m_timeLeft.load(), QString::fromUtf8(error.what())};
        } catch (const std::exception &error) {
            return {SessionOutcome::Kind::Lost, m_timeLeft.load(), QString::fromUtf8(error.what())};
        }
        m_chargedUntil += TickMs;
        // Read with the balance; a late tick keeps what any of its charges brought.
        const FloorRequest request = m_connection->floorRequest();
        m_request.end = m_request.end || request.end;
        if (!request.message.isEmpty())
            m_request.message = request.message;
        if (m_timeLeft.load() <= 1)
            return {SessionOutcome::Kind::TimeUp, m_timeLeft.load(), {}};
    }
    return {SessionOutcome::Kind::Continue, m_timeLeft.load(), {}};
}

qint32 Session::chargeUsedSeconds(qint64 now)
{
    const qint64 usedMs = now - m_chargedUntil;
    if (usedMs <= 0)
        return 0;
    // Rounded up: no second used goes unpaid, whichever way the session ends.
    const auto seconds = qint32((usedMs + 999) / 1000);
    try {
        m_timeLeft = m_connection->charge(seconds, m_userId);
    } catch (const ChargeUnconfirmed &) {
    } catch (const std::exception &error) {
        qCWarning(lcSession).noquote() << "Session of account" << m_userId << "could not charge its last"
                                       << seconds << "seconds:" << QString::fromUtf8(error.what());
        return 0;
    }
    m_chargedUntil = now;
    return seconds;
}

void Session::end()
{
    const Phase phase = m_phase.load();
    if (phase == Phase::Over)
        return;
    if (phase == Phase::Running) {
        const qint64 now = m_clock();
        const SessionOutcome ticks = chargeTicks((now - m_chargedUntil) / TickMs);
        if (ticks.kind != SessionOutcome::Kind::Continue) {
            finish(ticks);
            return;
        }
        chargeUsedSeconds(now);
    }
    finish({SessionOutcome::Kind::Ended, m_timeLeft.load(), {}});
}

void Session::finish(const SessionOutcome &last)
{
    m_timer->stop();
    m_phase = Phase::Over;
    if (last.kind == SessionOutcome::Kind::Lost) {
        qCWarning(lcSession).noquote() << "Session of account" << m_userId << "ended at" << m_timeLeft.load()
                                       << "seconds left:" << last.cause;
    } else if (last.kind == SessionOutcome::Kind::TimeUp) {
        qCInfo(lcSession) << "Time used up for account" << m_userId << "- stored" << last.balance;
    } else if (last.kind == SessionOutcome::Kind::EndedByOperator) {
        qCInfo(lcSession) << "The operator ended the session of account" << m_userId << "- stored"
                          << last.balance;
    }
    // Reported first: the lock comes back now, not after a dead server's time-out.
    Q_EMIT outcome(last);
    // The connection may still take a write: the time since the last charge is paid too.
    if (last.kind == SessionOutcome::Kind::Lost) {
        if (const qint32 seconds = chargeUsedSeconds(m_clock()))
            qCInfo(lcSession) << "The last" << seconds << "seconds of account" << m_userId
                              << "charged all the same; stored" << m_timeLeft.load();
    }
    m_connection->close();
}
