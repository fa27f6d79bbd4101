// The countdown window's session: the tick, Exit, and the report of the session's end.
#include "TimeForm.h"

#include "accounts/Session.h"
#include "common/Logging.h"

#include <QPointer>
#include <QTimer>

void TimeForm::Timer1_Timer()
{
    if (m_ended || m_tickRunning || !m_session)
        return;
    m_timer1->stop();
    Session &session = *m_session;
    const QPointer<TimeForm> alive(this);
    bool goesOn = false;
    m_tickRunning = true;
    try {
        // Charged relative to what is stored, and the stored balance read back: a top-up by
        // the administrator or another session on the account counts at this tick. Charged
        // before it is tested: the last charge of a session leaves 1 or less.
        session.setTimeLeft(session.connection().charge(TickSeconds, session.UserId()));
        goesOn = session.TimeLeft() > 1;
    } catch (const std::exception &error) {
        if (!alive || finishTick())
            return;
        qCWarning(lcSession).noquote()
            << "Session of account" << session.UserId() << "ended at" << session.TimeLeft()
            << "seconds left:" << QString::fromUtf8(error.what());
        returnToLockWindow(WayOut::LostConnection);
        return;
    }
    if (!alive || finishTick())
        return;
    if (!goesOn) {
        qCInfo(lcSession) << "Time used up for account" << session.UserId() << "- stored"
                          << session.TimeLeft();
        returnToLockWindow(WayOut::TimeUp);
        return;
    }
    if (session.TimeLeft() <= WarningSeconds)
        setWarningLook();
    ShowTimeLeft();
    m_timer1->start();
    // What the user did while the write was under way counts now, after the charge.
    if (m_exitPending)
        SSCommand1_Click();
    else if (m_closePending)
        close();
}

bool TimeForm::finishTick()
{
    m_tickRunning = false;
    if (!m_ended)
        return false;
    // Closed without a return while the write was under way (the program is ending).
    if (m_closePending)
        close();
    return true;
}

void TimeForm::SSCommand1_Click()
{
    if (m_ended)
        return;
    if (m_tickRunning) {
        m_exitPending = true;
        return;
    }
    m_timer1->stop();
    returnToLockWindow(WayOut::Exit);
}

void TimeForm::returnToLockWindow(WayOut way)
{
    m_ended = true;
    m_timer1->stop();
    m_moveSettled->stop();

    QString message;
    if (way == WayOut::TimeUp)
        message = QStringLiteral("Time left = 0. Please login again");
    else if (way == WayOut::LostConnection)
        message = QStringLiteral("I lost the connection. Please login again");
    Q_EMIT sessionEnded(way, message);
}

void TimeForm::Form_Unload()
{
    m_timer1->stop();
    m_moveSettled->stop();
    // Closes the account connection.
    m_session.reset();
}
