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
    // address was zero-initialised and at most one byte less than sun_path is copied, so the path
    // always ends in a zero byte; a path that is too long is cut short.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// A folder holding "bus": a socket of ours ("self") or of another account ("other"), a
// regular file of ours ("file"), or nothing (anything else).
struct BusFolder
{
    QTemporaryDir folder;
    // folder is declared first, so it already exists when socketPath is built from its path.
    QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("bus")));
    int fd = -1;

    bool make(const QString &owner)
    {
        if (!folder.isValid())
            return false;
        if (owner == QLatin1String("file")) {
            QFile file(QString::fromLocal8Bit(socketPath));
            return file.open(QIODevice::WriteOnly);
        }
        // Any other owner, such as "none" or "unset", leaves the folder empty, and that counts as
        // success.
        if (owner != QLatin1String("self") && owner != QLatin1String("other"))
            return true;
        fd = bindSocket(socketPath);
        // The socket is bound by our own account, and only root may give it to kOtherAccount; this
        // is why the "other" rows skip unless the effective uid is 0.
        return fd >= 0
            && (owner != QLatin1String("other")
                || ::chown(socketPath.constData(), kOtherAccount, kOtherAccount) == 0);
    }
    // Only the descriptor is closed here; the socket file goes away when the temporary folder is
    // removed after this body runs.
    ~BusFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

class tst_SessionBusGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownerChecked_data();
    void ownerChecked();
    void addressChosen_data();
    void addressChosen();
};

void tst_SessionBusGuard::ownerChecked_data()
{
    QTest::addColumn<QString>("address"); // SOCKET stands for a socket of "owner"
    QTest::addColumn<QString>("owner"); // "self", "other", "file" (a regular file of ours)
    QTest::addColumn<bool>("joined");

    QTest::newRow("our own bus") << "unix:path=SOCKET" << "self" << true;
    QTest::newRow("our own bus, with a guid") << "unix:path=SOCKET,guid=0123456789abcdef" << "self" << true;
    QTest::newRow("another account's bus") << "unix:path=SOCKET" << "other" << false;
    // Every entry of a semicolon-separated list must pass, so a single foreign entry refuses the
    // whole address.
    QTest::newRow("ours, then another account's") << "unix:path=SOCKET;unix:path=/run/dbus/x" << "self" << false;
    QTest::newRow("a regular file, not a socket") << "unix:path=SOCKET" << "file" << false;
    QTest::newRow("no such socket") << "unix:path=/nonexistent/bus" << "self" << false;
    // An abstract socket has no file whose owner could be read, so it is refused.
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

    BusFolder bus;
    QVERIFY(bus.make(owner));
    // Puts the real socket path in place, turning "unix:path=SOCKET" into this folder's bus path.
    const QByteArray text = address.toLocal8Bit().replace("SOCKET", bus.socketPath);
    QCOMPARE(sessionBusIsOwnedBy(text, ::geteuid()), joined);
}

void tst_SessionBusGuard::addressChosen_data()
{
    QTest::addColumn<QString>("given");   // inherited; SOCKET stands for runtime/bus
    QTest::addColumn<QString>("runtime"); // the runtime folder's bus: "none", "self", "other", or "unset" folder
    QTest::addColumn<QString>("chosen");

    QTest::newRow("inherited, our own") << "unix:path=SOCKET" << "self" << "unix:path=SOCKET";
    QTest::newRow("inherited, another account's") << "unix:path=SOCKET" << "other" << "disabled:";
    // Anything not proven to be a socket of our own account becomes "disabled:", including an
    // address that would launch a bus through X.
    QTest::newRow("inherited, launched through X") << "autolaunch:" << "self" << "disabled:";
    QTest::newRow("already none") << "disabled:" << "self" << "disabled:";
    // Unset: never the X display's launched bus.
    QTest::newRow("unset, ours in the runtime folder") << "" << "self" << "unix:path=SOCKET";
    QTest::newRow("unset, another account's in the runtime folder") << "" << "other" << "disabled:";
    QTest::newRow("unset, none in the runtime folder") << "" << "none" << "disabled:";
    QTest::newRow("unset, no runtime folder") << "" << "unset" << "disabled:";
}

void tst_SessionBusGuard::addressChosen()
{
    QFETCH(QString, given);
    QFETCH(QString, runtime);
    QFETCH(QString, chosen);
    if (runtime == QLatin1String("other") && ::geteuid() != 0)
        QSKIP("needs root to make another account's socket");

    BusFolder bus;
    QVERIFY(bus.make(runtime));
    // "unset" passes an empty runtime folder, even though the temporary folder exists and holds
    // nothing.
    const QByteArray runtimeFolder = runtime == QLatin1String("unset") ? QByteArray() : QFile::encodeName(bus.folder.path());
    const QByteArray address = sessionBusAddressFor(given.toLocal8Bit().replace("SOCKET", bus.socketPath),
                                                    runtimeFolder, ::geteuid());
    // The expected address gets the same substitution, so "unix:path=SOCKET" must come back
    // pointing at this folder's bus.
    QCOMPARE(address, chosen.toLocal8Bit().replace("SOCKET", bus.socketPath));
}

QTEST_GUILESS_MAIN(tst_SessionBusGuard)
#include "tst_sessionbusguard.moc"
