// The countdown window's session: the tick, Exit, and the ways back to the lock window.
#include "TimeForm.h"

#include "accounts/AccountsConnection.h"
#include "lockconsole/FR_kentrikh.h"
#include "lockconsole/ProgramState.h"
#include "settings/Conversions.h"
#include "settings/Logging.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

void TimeForm::Timer1_Timer()
{
    if (m_ended)
        return;
    m_timer1->stop();
    bool goesOn = false;
    try {
        m_state.TimeLeft = Convert::checkedAdd(m_state.TimeLeft, -TickSeconds);
        if (!m_state.accountsConnection)
            throw AccountsError("the session has no connection to the account database");
        // Written before it is tested: the last write of a session stores 1 or less.
        m_state.accountsConnection->writeBack(m_state.TimeLeft, m_state.UserId);
        if (m_state.TimeLeft > 1) {
            if (m_state.TimeLeft <= WarningSeconds)
                setWarningLook();
            ShowTimeLeft();
            goesOn = true;
        }
    } catch (const std::exception &error) {
        qCWarning(lcSession).noquote()
            << "Session of account" << m_state.UserId << "ended at" << m_state.TimeLeft
            << "seconds left:" << QString::fromUtf8(error.what());
        returnToLockWindow(WayOut::LostConnection);
        close();
        return;
    }
    if (goesOn) {
        m_timer1->start();
        return;
    }
    qCInfo(lcSession) << "Time used up for account" << m_state.UserId << "- stored"
                      << m_state.TimeLeft;
    returnToLockWindow(WayOut::TimeUp);
    close();
}

void TimeForm::SSCommand1_Click()
{
    if (m_ended)
        return;
    m_timer1->stop();
    returnToLockWindow(WayOut::Exit);
    close();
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

    if (way == WayOut::LostConnection)
        m_lockWindow.Label3()->setText(message);
    m_lockWindow.Text1()->clear();
    m_lockWindow.Text2()->clear();
    if (way != WayOut::LostConnection)
        m_lockWindow.Label3()->setText(message);

    // Its activation takes the shell away again and starts its idle timer.
    m_lockWindow.show();
    if (way != WayOut::TimeUp)
        m_lockWindow.Timer1()->start();
}

void TimeForm::Form_Unload()
{
    m_timer1->stop();
    m_moveSettled->stop();
    if (m_state.accountsConnection) {
        m_state.accountsConnection->close();
        m_state.accountsConnection.reset();
    }
}
