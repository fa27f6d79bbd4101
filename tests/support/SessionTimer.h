#pragma once

#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"

#include <QApplication>
#include <QTimer>

// The timer that charges the session of a countdown window (on the test's thread when the
// session lives there); null once the session has ended.
inline QTimer *sessionTimer(const CountdownWindow &form)
{
    return form.session() != nullptr ? form.session()->findChild<QTimer *>() : nullptr;
}

// The countdown window on the screen, found by its object name; null when none is shown.
inline CountdownWindow *shownCountdown()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("CountdownWindow") && window->isVisible())
            return qobject_cast<CountdownWindow *>(window);
    }
    return nullptr;
}

// True once the session of the window counts: its timer set for a tick at most 10 s away.
inline bool sessionCounting(const CountdownWindow &form)
{
    const QTimer *timer = sessionTimer(form);
    return timer != nullptr && timer->isActive() && timer->remainingTime() <= Session::TickMs;
}
