// The single-instance lock against real processes and real files: where it lives, who may keep
// it away and who may not. The holders are this very binary started again in a helper mode
// (a lock client, as far as the lock can tell), or a copy of it (another program).
#include "LockFileHolder.h"

#include "platform/process/RuntimeFolder.h"
#include "platform/process/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// An account that exists on every Debian system and owns nothing of ours.
constexpr uid_t kOtherAccount = 65534;
// Exit code of the --try helper when it is kept away; lockFile expects it from a second client,
// and 0 means that client got the lock.
constexpr int kRefused = 3;

// The DISPLAY this process was started with: /proc shows that one, whatever setenv did since.
const QByteArray kStartDisplay = qgetenv("DISPLAY");

// lstat does not follow a link, so a link reports its own bits; the mask keeps permission plus
// setuid, setgid and sticky bits, e.g. 0700 for a private folder, and a missing path gives 0.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// uid_t(-1) on failure cannot equal a real effective uid, so a missing path never passes the owner
// checks.
uid_t ownerOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// chmod sets the exact mode after mkpath, so the umask cannot change it, and an already existing
// folder is brought to that mode as well.
bool makeFolder(const QString &path, unsigned mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// lchown changes a link itself rather than its target; changing the owner needs root, which is why
// the rows using it skip otherwise.
bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kOtherAccount, kOtherAccount) == 0;
}

// A lock client starting, as a helper: "--try PATH" exits 0 when it got the lock, kRefused
// when another client holds it.
int tryToStart(const char *path)
{
    // Called from main before any QCoreApplication or test object is created; the result leaves
    // only through the exit code.
    SingleInstance instance(QFile::decodeName(path));
    return instance.acquire() ? 0 : kRefused;
}

} // namespace

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void runtimeFolder_data();
    void runtimeFolder();
    void lockFile_data();
    void lockFile();
    void defaultPathIsInThePrivateFolder();

private:
    // This binary (or program) in a helper mode, with DISPLAY as given (null: unset).
    QProcess *start(const QString &program, const QStringList &arguments,
                    const QByteArray &display);

    // Recreated in init, so each test function and data row gets an empty folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns every helper started by start(); the raw pointers it returns stay valid until cleanup
    // clears this.
    std::vector<std::unique_ptr<QProcess>> m_helpers;
};

void tst_SingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_SingleInstance::cleanup()
{
    // Helpers are killed before the folder is removed, since they may still be using files inside
    // it.
    for (auto &process : m_helpers) {
        process->kill();
        process->waitForFinished(2000);
    }
    m_helpers.clear();
    m_dir.reset();
}

QProcess *tst_SingleInstance::start(const QString &program, const QStringList &arguments,
                                    const QByteArray &display)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // DISPLAY is removed first, so a null value leaves it unset while an empty but non-null value
    // sets it to the empty string.
    environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isNull())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    m_helpers.push_back(std::move(process));
    return m_helpers.back().get();
}

void tst_SingleInstance::runtimeFolder_data()
{
    QTest::addColumn<QString>("xdg");      // none, private, open, link, foreign
    QTest::addColumn<QString>("runUser");  // none, private, open
    QTest::addColumn<QString>("fallback"); // none, open, link, foreign
    QTest::addColumn<QString>("expected"); // xdg, runUser, fallback, none

    // XDG_RUNTIME_DIR wins when it is private, even with a private /run/user folder present.
    QTest::newRow("private XDG_RUNTIME_DIR") << "private" << "private" << "none" << "xdg";
    // A rejected XDG_RUNTIME_DIR does not end the search; with no /run/user folder the fallback is
    // created and chosen.
    QTest::newRow("XDG_RUNTIME_DIR open to others") << "open" << "none" << "none" << "fallback";
    QTest::newRow("XDG_RUNTIME_DIR is a link") << "link" << "none" << "none" << "fallback";
    QTest::newRow("XDG_RUNTIME_DIR of another account") << "foreign" << "none" << "none" << "fallback";
    QTest::newRow("no XDG_RUNTIME_DIR, our /run/user folder") << "none" << "private" << "none" << "runUser";
    QTest::newRow("/run/user folder writable by others") << "none" << "open" << "none" << "fallback";
    // An existing fallback of ours with mode 0755 is accepted and brought to 0700, as checked
    // below.
    QTest::newRow("our fallback folder too open: tightened") << "none" << "none" << "open" << "fallback";
    // A link or a foreign-owned folder at the fallback place is not repaired: nothing is chosen
    // and the result is empty.
    QTest::newRow("fallback folder is a link") << "none" << "none" << "link" << "none";
    QTest::newRow("fallback folder planted by another account") << "none" << "none" << "foreign" << "none";
}

void tst_SingleInstance::runtimeFolder()
{
    QFETCH(QString, xdg);
    QFETCH(QString, runUser);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    const bool foreign = xdg == QLatin1String("foreign") || fallback == QLatin1String("foreign");
    if (foreign && ::geteuid() != 0)
        QSKIP("needs root to give a folder to another account");

    const QString uid = QString::number(::geteuid());
    const QString base = m_dir->path();
    // Private target for the link rows, so a link is refused for being a link, not for where it
    // points.
    const QString elsewhere = base + QStringLiteral("/elsewhere");
    QVERIFY(makeFolder(elsewhere, 0700));

    QString xdgPath;
    if (xdg != QLatin1String("none")) {
        xdgPath = base + QStringLiteral("/xdg");
        if (xdg == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, xdgPath));
        else
            QVERIFY(makeFolder(xdgPath, xdg == QLatin1String("open") ? 0755 : 0700));
        if (xdg == QLatin1String("foreign"))
            QVERIFY(giveAway(xdgPath));
    }
    const QString runUserBase = base + QStringLiteral("/run-user");
    const QString runUserPath = runUserBase + u'/' + uid;
    // The base always exists, so the none rows test a missing per-account folder rather than a
    // missing /run/user.
    QVERIFY(QDir().mkpath(runUserBase));
    if (runUser != QLatin1String("none"))
        QVERIFY(makeFolder(runUserPath, runUser == QLatin1String("open") ? 0777 : 0700));
    const QString tmpBase = base + QStringLiteral("/tmp");
    // The fallback is named after the effective uid, e.g. uid 1000 gives <base>/tmp/tollvane-1000.
    const QString fallbackPath = tmpBase + QStringLiteral("/tollvane-") + uid;
    QVERIFY(QDir().mkpath(tmpBase));
    if (fallback == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, fallbackPath));
    } else if (fallback != QLatin1String("none")) {
        QVERIFY(makeFolder(fallbackPath, fallback == QLatin1String("open") ? 0755 : 0700));
        if (fallback == QLatin1String("foreign"))
            QVERIFY(giveAway(fallbackPath));
    }

    // The /run/user and tmp arguments are bases: the uid folder and the tollvane name are added by
    // choose, as want shows.
    const QString chosen = RuntimeFolder::choose(xdgPath, runUserBase, tmpBase);
    // Under /run/user the lock gets its own subfolder, e.g. <base>/run-user/1000/tollvane, while
    // XDG_RUNTIME_DIR and the fallback are used as they are.
    const QString want = expected == QLatin1String("xdg")       ? xdgPath
            : expected == QLatin1String("runUser")            ? runUserPath + QStringLiteral("/tollvane")
            : expected == QLatin1String("fallback")           ? fallbackPath
                                                              : QString();
    QCOMPARE(chosen, want);
    // Whatever was chosen must exist as a 0700 folder owned by us and pass isPrivate.
    if (!chosen.isEmpty()) {
        QCOMPARE(modeOf(chosen), 0700u);
        QCOMPARE(ownerOf(chosen), ::geteuid());
        QVERIFY(RuntimeFolder::isPrivate(chosen));
    }
    // What was refused is left as it was.
    if (fallback == QLatin1String("link"))
        QVERIFY(QFileInfo(fallbackPath).isSymLink());
    if (fallback == QLatin1String("foreign"))
        QCOMPARE(ownerOf(fallbackPath), kOtherAccount);
}

void tst_SingleInstance::lockFile_data()
{
    QTest::addColumn<QString>("holder"); // none, client, clientOfOtherDisplay, otherProgram, otherAccount
    QTest::addColumn<QString>("planted"); // none, link, foreignFile
    QTest::addColumn<bool>("acquired");

    // Only a lock client on the same display keeps the lock away; every other holder or planted
    // file is overruled.
    QTest::newRow("free") << "none" << "none" << true;
    QTest::newRow("held by a lock client on this display") << "client" << "none" << false;
    QTest::newRow("held by a lock client of another display") << "clientOfOtherDisplay" << "none" << true;
    QTest::newRow("held by another program of our account") << "otherProgram" << "none" << true;
    QTest::newRow("a link at its place") << "none" << "link" << true;
    QTest::newRow("a file of another account") << "none" << "foreignFile" << true;
    QTest::newRow("held by a process of another account") << "otherAccount" << "foreignFile" << true;
}

void tst_SingleInstance::lockFile()
{
    QFETCH(QString, holder);
    QFETCH(QString, planted);
    QFETCH(bool, acquired);
    if (planted == QLatin1String("foreignFile") && ::geteuid() != 0)
        QSKIP("needs root to act as another account");

    // Helpers are this same test binary, dispatched by main on their arguments.
    const QString self = QCoreApplication::applicationFilePath();
    const QString folder = m_dir->filePath(QStringLiteral("run"));
    QVERIFY(makeFolder(folder, 0700));
    const QString path = folder + QStringLiteral("/tollvane-test.lock");
    // Target of the planted link; its content must survive acquiring the lock.
    const QString victim = m_dir->filePath(QStringLiteral("victim"));

    if (planted == QLatin1String("link")) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("untouched");
        file.close();
        QVERIFY(QFile::link(victim, path));
    } else if (planted == QLatin1String("foreignFile")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(giveAway(path));
    }

    pid_t holderPid = 0;
    if (holder != QLatin1String("none")) {
        QString program = self;
        QStringList arguments{QStringLiteral("--hold"), path};
        // By default a holder shares the start display, the one SingleInstance is given below.
        QByteArray display = kStartDisplay;
        if (holder == QLatin1String("otherProgram")) {
            // The copy runs from a different executable path, so it must not be taken for a lock
            // client even though its code is the same.
            program = m_dir->filePath(QStringLiteral("not-a-lock-client"));
            QVERIFY(QFile::copy(self, program));
        } else if (holder == QLatin1String("clientOfOtherDisplay")) {
            // Any display name other than the start one will do; it only has to differ.
            display = ":tollvane-other";
        } else if (holder == QLatin1String("otherAccount")) {
            arguments << QString::number(kOtherAccount);
        }
        QProcess *process = start(program, arguments, display);
        // The helper prints held once it has the lock; waiting for that line keeps this process
        // from reaching the file first.
        QVERIFY(process->waitForReadyRead(5000));
        QCOMPARE(process->readLine().trimmed(), QByteArray("held"));
        holderPid = pid_t(process->processId());
    }

    // Given the start display explicitly, the one /proc shows for this process and its helpers.
    SingleInstance instance(path, kStartDisplay);
    if (!acquired) {
        // On refusal an info message naming the holder's pid is expected; ignoreMessage also fails
        // the row if that message never appears.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral("lock client on this display \\(pid %1\\)")
                                                        .arg(holderPid)));
    }
    QCOMPARE(instance.acquire(), acquired);
    // holder() is 0 after a successful acquire and the holder's pid after a refusal.
    QCOMPARE(instance.holder(), acquired ? 0 : holderPid);
    if (!acquired)
        return;

    // The lock now is a file of ours, in its place, naming us...
    QVERIFY(!QFileInfo(path).isSymLink());
    // Owner, 0600 mode and our pid as text show that a planted link or foreign file was replaced
    // by a new file rather than written through.
    QCOMPARE(ownerOf(path), ::geteuid());
    QCOMPARE(modeOf(path), 0600u);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed().toLongLong(), qint64(::getpid()));
    if (planted == QLatin1String("link")) {
        QFile target(victim);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("untouched"));
    }
    // ...and it keeps the next lock client of this display away.
    QProcess *next = start(self, {QStringLiteral("--try"), path}, kStartDisplay);
    // A second client of the same display, started after us, must exit with kRefused.
    QVERIFY(next->waitForFinished(5000));
    QCOMPARE(next->exitCode(), kRefused);
}

void tst_SingleInstance::defaultPathIsInThePrivateFolder()
{
    const QString path = SingleInstance::defaultLockPath();
    // An empty path means no private folder could be found, which is not a failure here.
    if (path.isEmpty())
        QSKIP("this account has no private runtime folder here");
    QVERIFY(RuntimeFolder::isPrivate(QFileInfo(path).path()));
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("tollvane-")));
}

int main(int argc, char *argv[])
{
    // Helper modes are dispatched before QCoreApplication and QTest start, so a helper never runs
    // the tests.
    if (LockFileHolder::isAsked(argc, argv))
        return LockFileHolder::run(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--try") == 0)
        return tryToStart(argv[2]);
    QCoreApplication app(argc, argv);
    tst_SingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
