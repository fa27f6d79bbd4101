// What the operator's floor asks of the countdown window.
#include "CountdownWindow.h"

#include "interaction/Balloon.h"

#include <QFrame>
#include <QLabel>

// Each way out maps one to one onto the sessions table's value.
SessionEnd sessionEndOf(CountdownWindow::WayOut way)
{
    switch (way) {
    case CountdownWindow::WayOut::Exit: return SessionEnd::Exit;
    case CountdownWindow::WayOut::TimeUp: return SessionEnd::TimeUp;
    case CountdownWindow::WayOut::LostConnection: return SessionEnd::LostConnection;
    case CountdownWindow::WayOut::Operator: return SessionEnd::Operator;
    }
    // A value outside the enum falls back to Exit.
    return SessionEnd::Exit;
}

void CountdownWindow::showOperatorMessage(const QString &message)
{
    // The balloon is made on the first message and reused afterwards, so a later message replaces
    // the one on screen.
    if (!m_balloon) {
        m_balloon = new Balloon(this);
        m_balloon->setObjectName(QStringLiteral("OperatorMessage"));
        applyStandardBalloonLook(*m_balloon);
    }
    showBalloonMessage(*this, *m_frame, *m_timeLeftPanel, *m_balloon, 500, 500, message);
}
