// The countdown window's session: what the Session reports, Exit, and the session's end.
#include "CountdownWindow.h"

#include "accounts/Session.h"
#include "common/Logging.h"

#include <QTimer>

void CountdownWindow::startCharging()
{
    Q_EMIT startRequested();
}

void CountdownWindow::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void CountdownWindow::onExitClicked()
{
    qCDebug(lcBench, "onExitClicked %lld", static_cast<long long>(benchClockNs()));
    requestEnd();
}

void CountdownWindow::requestEnd()
{
    // The lock takes the screen at once; the last charge may still take a round trip.
    hide();
    // One end per session; a charge under way finishes first, on the session's side.
    if (m_state == State::Ending)
        return;
    setState(State::Ending);
    Q_EMIT endRequested();
    reportEnd(WayOut::Exit);
}

void CountdownWindow::endSession()
{
    hide();
    if (m_state == State::Ending)
        return;
    setState(State::Ending);
    Q_EMIT endRequested();
}

void CountdownWindow::showOutcome(const SessionOutcome &outcome)
{
    using Kind = SessionOutcome::Kind;
    if (outcome.kind == Kind::Continue) {
        if (m_state == State::Ending)
            return; // the user's end is on its way; the lock window has the screen
        m_timeLeft = outcome.balance;
        if (m_timeLeft <= WarningSeconds)
            setWarningLook();
        showTimeLeft();
        setState(State::Running);
        return;
    }
    m_timeLeft = outcome.balance;
    if (m_state != State::Ending) {
        setState(State::Ending);
        if (outcome.kind == Kind::TimeUp)
            reportEnd(WayOut::TimeUp);
        else if (outcome.kind == Kind::EndedByOperator)
            reportEnd(WayOut::Operator);
        else
            reportEnd(WayOut::LostConnection);
    }
    unload();
}

void CountdownWindow::reportEnd(WayOut way)
{
    m_moveSettled->stop();
    QString message;
    if (way == WayOut::TimeUp)
        message = QStringLiteral("Time left = 0. Please login again");
    else if (way == WayOut::LostConnection)
        message = QStringLiteral("I lost the connection. Please login again");
    Q_EMIT sessionEnded(way, message);
}

void CountdownWindow::unload()
{
    m_moveSettled->stop();
    // The session has closed its connection; it is deleted on its own thread.
    m_session->deleteLater();
    m_session = nullptr;
    Q_EMIT sessionOver();
    close();
}
