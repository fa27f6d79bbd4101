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

void SendVirtualKey(qint16 virtualKey, bool keyDown)
{
    const int key = qtKey(virtualKey);
    QWidget *target = QApplication::focusWidget();
    if (key == 0 || target == nullptr)
        return;
    // Posted, not sent: the key handler that asked for it finishes first, as with a real key.
    QCoreApplication::postEvent(target, new QKeyEvent(keyDown ? QEvent::KeyPress : QEvent::KeyRelease,
                                                      key, Qt::NoModifier));
}
