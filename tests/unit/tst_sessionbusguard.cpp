// Which D-Bus session bus the lock client may join: only its own account's.
#include "common/SessionBusGuard.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uid_t kOtherAccount = 65534; // nobody

// A listening-less Unix socket bound at path; its descriptor, or -1.
int bindSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

} // namespace

class tst_SessionBusGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownerChecked_data();
    void ownerChecked();
};

void tst_SessionBusGuard::ownerChecked_data()
{
    QTest::addColumn<QString>("address"); // SOCKET stands for a socket of "owner"
    QTest::addColumn<QString>("owner"); // "self", "other", "file" (a regular file of ours)
    QTest::addColumn<bool>("joined");

    QTest::newRow("our own bus") << "unix:path=SOCKET" << "self" << true;
    QTest::newRow("our own bus, with a guid") << "unix:path=SOCKET,guid=0123456789abcdef" << "self" << true;
    QTest::newRow("another account's bus") << "unix:path=SOCKET" << "other" << false;
    QTest::newRow("ours, then another account's") << "unix:path=SOCKET;unix:path=/run/dbus/x" << "self" << false;
    QTest::newRow("a regular file, not a socket") << "unix:path=SOCKET" << "file" << false;
    QTest::newRow("no such socket") << "unix:path=/nonexistent/bus" << "self" << false;
    QTest::newRow("abstract socket: no owner to check") << "unix:abstract=/tmp/dbus-x" << "self" << false;
    QTest::newRow("TCP") << "tcp:host=127.0.0.1,port=4000" << "self" << false;
    QTest::newRow("empty") << "" << "self" << false;
}

void tst_SessionBusGuard::ownerChecked()
{
    QFETCH(QString, address);
    QFETCH(QString, owner);
    QFETCH(bool, joined);
    if (owner == QLatin1String("other") && ::geteuid() != 0)
        QSKIP("needs root to make another account's socket");

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("bus")));
    int fd = -1;
    if (owner == QLatin1String("file")) {
        QFile file(QString::fromLocal8Bit(socketPath));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        fd = bindSocket(socketPath);
        QVERIFY(fd >= 0);
        if (owner == QLatin1String("other"))
            QCOMPARE(::chown(socketPath.constData(), kOtherAccount, kOtherAccount), 0);
    }
    const QByteArray text = address.toLocal8Bit().replace("SOCKET", socketPath);
    QCOMPARE(sessionBusIsOwnedBy(text, ::geteuid()), joined);
    if (fd >= 0)
        ::close(fd);
}

QTEST_GUILESS_MAIN(tst_SessionBusGuard)
#include "tst_sessionbusguard.moc"
