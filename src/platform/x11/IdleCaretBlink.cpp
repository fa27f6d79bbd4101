/*
 * Filters every event of the application with a single-shot timer. Key, button, input-method and
 * wheel events give back the saved flash time and restart the timer. When the timer runs out, the
 * flash time drops to 0 until the next such event.
 */
#include "IdleCaretBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

IdleCaretBlink::IdleCaretBlink(std::chrono::milliseconds idleAfter, QObject *parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleAfter);
    connect(&m_idle, &QTimer::timeout, this, &IdleCaretBlink::stopBlink);
    qGuiApp->installEventFilter(this);
    m_idle.start();
}

IdleCaretBlink::~IdleCaretBlink()
{
    // During application teardown qGuiApp may already be null, and then there is nothing left to
    // restore.
    if (qGuiApp) {
        qGuiApp->removeEventFilter(this);
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
}

bool IdleCaretBlink::isBlinking() const
{
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

bool IdleCaretBlink::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::Wheel:
        // The hint is written only when the blink is stopped, not on every keystroke.
        if (!isBlinking())
            QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
        // Restarting pushes the idle deadline to idleAfter after this event.
        m_idle.start();
        break;
    default:
        break;
    }
    // Events are only observed, never consumed.
    return QObject::eventFilter(watched, event);
}

void IdleCaretBlink::stopBlink()
{
    // A flash time of 0 shows the caret steadily; line edits follow the change at once.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}
