#include "SendKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

int qtKey(qint16 virtualKey)
{
    switch (virtualKey) {
    case 9:
        return Qt::Key_Tab;
    case 13:
        return Qt::Key_Return;
    default:
        return 0;
    }
}

} // namespace

void sendVirtualKey(qint16 virtualKey, bool keyDown)
{
    const int key = qtKey(virtualKey);
    QWidget *target = QApplication::focusWidget();
    if (key == 0 || target == nullptr)
        return;
    // Sent at once, not posted: keys typed right after Enter may already wait in the queue
    // ahead of a posted event, and they belong in the next field.
    QKeyEvent event(keyDown ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}
