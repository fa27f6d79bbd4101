/*
 * Subscribes to logind's PrepareForShutdown signal and turns its true form into shutdownStarting;
 * isWatching tells whether the subscription was made.
 */
#include "LogindShutdownWatch.h"

#include "common/Logging.h"

#include <QDBusError>

LogindShutdownWatch::LogindShutdownWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Without a bus the watch logs and returns, leaving m_watching false, so shutdownStarting is
    // never emitted.
    if (!m_bus.isConnected()) {
        qCWarning(lcPlatform).noquote()
                << QStringLiteral("No system bus (%1): the end of the system is seen only when"
                                  " the X session ends")
                           .arg(m_bus.lastError().message());
        return;
    }
    // QtDBus connects bus signals by name only.
    m_watching = m_bus.connect(QStringLiteral("org.freedesktop.login1"),
                               QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"),
                               QStringLiteral("PrepareForShutdown"), this,
                               SLOT(prepareForShutdown(bool)));
    // The SLOT string must match prepareForShutdown(bool) exactly; a failed connect leaves
    // m_watching false and is only logged.
    if (!m_watching)
        qCWarning(lcPlatform).noquote()
                << "Cannot watch logind for shutdown:" << m_bus.lastError().message();
}

void LogindShutdownWatch::prepareForShutdown(bool starting)
{
    // false comes after a shutdown was called off; nothing to undo then.
    if (!starting)
        return;
    qCInfo(lcPlatform) << "The computer is shutting down or restarting";
    Q_EMIT shutdownStarting();
}
