#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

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
