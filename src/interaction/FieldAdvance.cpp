#include "FieldAdvance.h"

#include "SendKey.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {
constexpr qint16 kTab = 9;
} // namespace

FieldAdvance::FieldAdvance(QWidget &window) : QObject(&window)
{
    for (QWidget *child : window.findChildren<QWidget *>())
        child->installEventFilter(this);
}

void FieldAdvance::selectOnFocus(QLineEdit *box, int length)
{
    m_selectLength.insert(box, length);
}

bool FieldAdvance::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            sendVirtualKey(kTab, true);
            return true;
        }
    } else if (event->type() == QEvent::FocusIn
               && static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
        const auto found = m_selectLength.constFind(watched);
        if (found != m_selectLength.constEnd()) {
            const QPointer<QLineEdit> box = static_cast<QLineEdit *>(watched);
            const int length = *found;
            const QString atFocus = box->text();
            // After the press that gave the focus, so a click selects all as well; but not
            // over keys typed meanwhile (they came with the focus), which the next key would
            // replace.
            QTimer::singleShot(0, box, [box, length, atFocus] {
                if (box->text() == atFocus)
                    box->setSelection(0, length);
            });
        }
    }
    return false;
}
