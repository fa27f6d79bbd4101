// Log lines for the journal (syslog priority prefix) and for a terminal or file (time stamp),
// and how the sink is told from JOURNAL_STREAM.
#include "common/LogFormat.h"

#include <QTemporaryFile>
#include <QTest>

#include <sys/stat.h>

class TestLogFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void sink_data();
    void sink();
};

// Each row gives a sink, a Qt message type, the message and the exact bytes expected. Sink and
// type travel as plain ints and are cast back in lines().
void TestLogFormat::lines_data()
{
    QTest::addColumn<int>("sink");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected");

    // The journal rows check the syslog priority prefix for each Qt type: debug 7, info 6, warning
    // 4, critical 3, fatal 2. A message of several lines gets the prefix on every line, and a
    // trailing newline adds no empty prefixed line.
    const auto journal = int(LogFormat::Sink::Journal);
    const auto plain = int(LogFormat::Sink::Plain);
    QTest::newRow("journal debug") << journal << int(QtDebugMsg) << "a" << QByteArray("<7>a\n");
    QTest::newRow("journal info") << journal << int(QtInfoMsg) << "a" << QByteArray("<6>a\n");
    QTest::newRow("journal warning") << journal << int(QtWarningMsg) << "a" << QByteArray("<4>a\n");
    QTest::newRow("journal critical")
            << journal << int(QtCriticalMsg) << "a" << QByteArray("<3>a\n");
    QTest::newRow("journal fatal") << journal << int(QtFatalMsg) << "a" << QByteArray("<2>a\n");
    QTest::newRow("journal, every line of a message")
            << journal << int(QtWarningMsg) << "first\nsecond\n"
            << QByteArray("<4>first\n<4>second\n");
    // Plain rows expect the fixed moment from lines() as a date and time with milliseconds. A
    // message without a trailing newline still ends with one.
    QTest::newRow("plain, time stamp")
            << plain << int(QtWarningMsg) << "tollvane.accounts: lost"
            << QByteArray("2024-03-05 07:08:09.010 tollvane.accounts: lost\n");
    QTest::newRow("plain, every line stamped")
            << plain << int(QtInfoMsg) << "one\ntwo"
            << QByteArray("2024-03-05 07:08:09.010 one\n2024-03-05 07:08:09.010 two\n");
    // Non-ASCII text must come out as its UTF-8 bytes after the stamp.
    QTest::newRow("plain, Greek as UTF-8")
            << plain << int(QtInfoMsg) << QStringLiteral("χρήστης")
            << QByteArray("2024-03-05 07:08:09.010 ") + QStringLiteral("χρήστης\n").toUtf8();
}

void TestLogFormat::lines()
{
    QFETCH(int, sink);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);
    // A fixed moment makes the stamp exact: 10 ms prints as ".010", and each field is zero padded.
    const QDateTime now(QDate(2024, 3, 5), QTime(7, 8, 9, 10));
    QCOMPARE(LogFormat::formatLines(LogFormat::Sink(sink), QtMsgType(type), message, now),
             expected);
}

void TestLogFormat::sink_data()
{
    QTest::addColumn<QString>("journalStream"); // DEV and INO stand for the file's own numbers
    QTest::addColumn<bool>("journal");

    // Only a value naming this very file's device and inode selects the journal. Any other value,
    // malformed ones included, selects plain.
    QTest::newRow("the file itself") << "DEV:INO" << true;
    QTest::newRow("unset") << "" << false;
    QTest::newRow("another inode") << "DEV:OTHERINO" << false;
    QTest::newRow("another device") << "OTHERDEV:INO" << false;
    QTest::newRow("device only") << "DEV" << false;
    QTest::newRow("three fields") << "DEV:INO:1" << false;
    QTest::newRow("not numbers") << "journal:stream" << false;
}

void TestLogFormat::sink()
{
    QFETCH(QString, journalStream);
    QFETCH(bool, journal);

    QTemporaryFile file;
    QVERIFY(file.open());
    struct stat st = {};
    QCOMPARE(::fstat(file.handle(), &st), 0);
    // Order matters here. OTHERDEV and OTHERINO contain DEV and INO, so they are replaced first;
    // replacing DEV first would turn "OTHERDEV" into "OTHER" followed by the number. Adding one to
    // st_dev or st_ino gives a number that differs from the file's own.
    journalStream.replace(QLatin1String("OTHERDEV"), QString::number(qulonglong(st.st_dev) + 1))
            .replace(QLatin1String("OTHERINO"), QString::number(qulonglong(st.st_ino) + 1))
            .replace(QLatin1String("DEV"), QString::number(qulonglong(st.st_dev)))
            .replace(QLatin1String("INO"), QString::number(qulonglong(st.st_ino)));
    // sinkFor gets the variable's raw bytes and the descriptor of the file they are checked
    // against.
    QCOMPARE(LogFormat::sinkFor(journalStream.toLatin1(), file.handle())
                     == LogFormat::Sink::Journal,
             journal);
}

QTEST_GUILESS_MAIN(TestLogFormat)
#include "tst_logformat.moc"
