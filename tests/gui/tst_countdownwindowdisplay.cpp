// The countdown window's time text: the arithmetic, two-digit fields, and a day or more.
#include "MemoryAccountStore.h"
#include "TestSettings.h"
#include "Widgets.h"

#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"
#include "sessiontimer/TimeLeftText.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <limits>
#include <memory>

class tst_CountdownWindowDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeLeftText_data();
    void timeLeftText();
};

void tst_CountdownWindowDisplay::timeLeftText_data()
{
    // The balance is a 32-bit count of seconds, so the column uses qint32 to reach its largest
    // value.
    QTest::addColumn<qint32>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing left") << 0 << QStringLiteral("00:00:00");
    QTest::newRow("least a session starts with") << 1 << QStringLiteral("00:00:01");
    QTest::newRow("under a minute") << 59 << QStringLiteral("00:00:59");
    QTest::newRow("a minute") << 60 << QStringLiteral("00:01:00");
    QTest::newRow("warning bound") << 300 << QStringLiteral("00:05:00");
    QTest::newRow("an hour") << 3600 << QStringLiteral("01:00:00");
    // 3661 = 3600 + 60 + 1, one in each field.
    QTest::newRow("every field") << 3661 << QStringLiteral("01:01:01");
    QTest::newRow("one field each") << 3907 << QStringLiteral("01:05:07");
    QTest::newRow("last second of a day") << 86399 << QStringLiteral("23:59:59");
    // Hours are not folded into days: 86400 s is 24 hours.
    QTest::newRow("a day") << 86400 << QStringLiteral("24:00:00");
    QTest::newRow("a day and an hour") << 90000 << QStringLiteral("25:00:00");
    // The hours field widens past two digits when it has to; minutes and seconds stay at two.
    QTest::newRow("a hundred hours") << 360000 << QStringLiteral("100:00:00");
    // 2147483647 s is 596523 h (2147482800 s) plus 847 s, which is 14 min 7 s.
    QTest::newRow("largest balance") << std::numeric_limits<qint32>::max()
                                     << QStringLiteral("596523:14:07");
}

// The same text on the panel of a window loaded with that balance.
void tst_CountdownWindowDisplay::timeLeftText()
{
    QFETCH(qint32, seconds);
    QFETCH(QString, text);

    QCOMPARE(formatTimeLeft(seconds), text);

    TestSettings settings;
    auto store = std::make_unique<MemoryAccountStore>(std::make_shared<MemoryAccounts>());
    // The window is built on the heap and watched through a QPointer. After endSession the window
    // goes away by itself, and the pointer turning null shows that it was deleted.
    QPointer<CountdownWindow> form =
        new CountdownWindow(new Session(1, seconds, std::move(store)), settings.file());
    // The panel shows the same text as formatTimeLeft, after the prefix "Time Left ".
    QCOMPARE(child<QLabel>(*form, "timeLeftPanel")->text(), QStringLiteral("Time Left ") + text);
    form->endSession();
    QTRY_VERIFY(form.isNull());
}

QTEST_MAIN(tst_CountdownWindowDisplay)
#include "tst_countdownwindowdisplay.moc"
