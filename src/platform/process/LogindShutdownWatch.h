#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the computer is about to shut down or restart: systemd-logind's
// PrepareForShutdown(true) on the given bus (the system bus in production). Without a bus it
// logs once and never fires.
class LogindShutdownWatch : public QObject
{
    Q_OBJECT

public:
    explicit LogindShutdownWatch(QDBusConnection bus = QDBusConnection::systemBus(),
                                 QObject *parent = nullptr);

    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void shutdownStarting();

private Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    QDBusConnection m_bus;
    bool m_watching = false;
};
