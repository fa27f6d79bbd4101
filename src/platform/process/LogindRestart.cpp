/*
 * Asks systemd-logind over D-Bus to restart the computer, through RebootWithFlags first and
 * through Reboot when logind does not know that method. Each call blocks for up to kTimeoutMs. Any
 * error reply other than the unknown method becomes a ProcessError carrying logind's error name
 * and message; success is only logged.
 */
#include "LogindRestart.h"

#include "lockdown/ProcessUtility.h"
#include "common/Logging.h"

#include <QDBusMessage>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr quint64 kRootChecksInhibitors = 1; // SD_LOGIND_ROOT_CHECK_INHIBITORS
constexpr int kTimeoutMs = 10000;

// Formats an error reply as its D-Bus error name followed by its message, for the exception text.
QString describe(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

} // namespace

LogindRestart::LogindRestart(QDBusConnection bus) : m_bus(std::move(bus)) { }

void LogindRestart::reboot(bool force)
{
    // A disconnected bus fails at once, before any call, with the connection's last error in the
    // text.
    if (!m_bus.isConnected())
        throw ProcessError(QStringLiteral("cannot restart the computer: no system bus (%1)")
                                   .arg(m_bus.lastError().message())
                                   .toStdString());

    // RebootWithFlags (systemd 248 and later) lets root ignore inhibitors or respect them;
    // older logind only has Reboot, which behaves like the forced form for root.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager,
                                                       QStringLiteral("RebootWithFlags"));
    // The flags argument is sent as a 64-bit unsigned integer: 0 for a forced restart,
    // kRootChecksInhibitors when inhibitors are to be respected.
    call << QVariant::fromValue<quint64>(force ? 0 : kRootChecksInhibitors);
    QDBusMessage reply = m_bus.call(call, QDBus::Block, kTimeoutMs);
    // Only UnknownMethod falls back to Reboot; an access denial or any other error from
    // RebootWithFlags is reported as it is.
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Reboot"));
        call << false; // not interactive: nobody is there to answer a password prompt
        reply = m_bus.call(call, QDBus::Block, kTimeoutMs);
    }
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw ProcessError(QStringLiteral("logind refused to restart the computer: %1")
                                   .arg(describe(reply))
                                   .toStdString());
    qCInfo(lcPlatform) << (force ? "forced restart of the computer requested from logind"
                                 : "restart of the computer requested from logind");
}
