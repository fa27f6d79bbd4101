/*
 * Checks that an IdleCaretBlink object, while it lives, stops a focused line edit's caret from
 * blinking after 1.5 s without input and restarts it on a key press. Blinking is observed only
 * through paint events on the field, counted by an event filter, over a window a little longer
 * than the platform's flash period. Once the object is destroyed, the platform's flash time must
 * be back.
 */
#include "OwnDisplay.h"
#include "platform/x11/IdleCaretBlink.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QtTest>

namespace {

// Counts the repaints of a widget: a blinking caret repaints its field twice a period.
class PaintCounter : public QObject
{
public:
    // Reset to zero by the test before each window it measures, so only the repaints inside that
    // window count.
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Always lets the event through, so counting changes nothing that the field draws.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class tst_IdleCaretBlink : public QObject
{
    Q_OBJECT

private slots:
    void blinkStopsWhenIdleAndResumesOnInput();
};

void tst_IdleCaretBlink::blinkStopsWhenIdleAndResumesOnInput()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    const int platformFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
    QVERIFY2(platformFlashTime > 0, "the platform does not blink the caret at all");
    // One full flash period plus a 200 ms margin, so a blinking caret repaints at least once
    // inside it: a 1000 ms flash time gives a 1200 ms window.
    const int blinkWindowMs = platformFlashTime + 200;

    QLineEdit field;
    field.setGeometry(100, 100, 300, 40);
    PaintCounter counter;
    field.installEventFilter(&counter);
    {
        // The quiet spell after which the blink stops; it is waited for with the default QTRY
        // timeout.
        IdleCaretBlink blink(std::chrono::milliseconds(1500));
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.activateWindow();
        field.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        QVERIFY(blink.isBlinking());

        QTRY_VERIFY(!blink.isBlinking());
        // Lets a repaint still due from the last blink land before counting starts.
        QTest::qWait(100);
        counter.paints = 0;
        QTest::qWait(blinkWindowMs);
        QCOMPARE(counter.paints, 0); // steady caret: no repaints while nothing happens

        QTest::keyClick(&field, Qt::Key_A);
        QVERIFY(blink.isBlinking());
        QCOMPARE(field.text(), QStringLiteral("a"));
        // Lets the repaint that shows the typed character pass before counting starts.
        QTest::qWait(50);
        counter.paints = 0;
        QTest::qWait(blinkWindowMs);
        QVERIFY2(counter.paints > 0, "the caret does not blink again after a key");
        // And it stops again after the next quiet spell.
        QTRY_VERIFY(!blink.isBlinking());
    }
    // Gone: the platform's own period is back.
    QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), platformFlashTime);
}

QTEST_MAIN(tst_IdleCaretBlink)
#include "tst_idlecaretblink.moc"
