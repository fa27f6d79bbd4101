#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>

// A window's control by its object name; a missing one ends the test run at once, since
// every check after it would only restate that.
template <class T>
T *child(const QObject &window, const QString &name)
{
    T *found = window.findChild<T *>(name);
    if (found == nullptr)
        qFatal("%s has no %s named %s", qPrintable(window.objectName()),
               T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// Runs action on the first visible modal dialog of type Dialog, once one is open: for a test
// whose next call opens it and waits until it closes.
template <class Dialog>
void whenDialogOpens(QObject &owner, std::function<void(Dialog &)> action)
{
    auto *timer = new QTimer(&owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        timer->stop();
        action(*dialog);
    });
    timer->start();
}
