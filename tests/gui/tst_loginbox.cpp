// The login box on a desktop of two monitors: centred on the primary one, its message below
// it as drawn, and fields a screen reader can name. The program runs with two offscreen
// screens, the primary one on the right.
#include "LockWindowFixture.h"

#include "lockconsole/LoginBoxPlacement.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// kPrimary lies right of kSecond, starting at x 1920 where kSecond's 1920 pixels end. It is also
// shorter, 1024 against 1080, so the desktop is 3200x1080 and the primary's centre, about (2560,
// 512), is not the desktop's centre.
const QRect kPrimary(1920, 0, 1280, 1024);
const QRect kSecond(0, 0, 1920, 1080);

// Maps the widget's top-left corner to screen coordinates and keeps its size, so the frame and the
// message can be compared in one coordinate space whatever their parents are.
QRect globalGeometry(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

class tst_LoginBox : public QObject
{
    Q_OBJECT

private slots:
    void shift_data();
    void shift();
    void centredOnThePrimaryScreen();
    void fieldsCarryTheirNames();
};

void tst_LoginBox::shift_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QRect>("primary");
    QTest::addColumn<int>("screens");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QPoint>("expected");

    // Each row expects the box's 400x200 rectangle centred in the primary screen, measured from
    // the desktop's top-left, minus the drawn position (16, 16). With one screen the shift is
    // zero. For a 1920x1080 primary on the left: (1920-400)/2 = 760 and (1080-200)/2 = 440, giving
    // (744, 424).
    const QRect box(16, 16, 400, 200);
    QTest::newRow("one screen: as drawn") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080) << 1 << box << QPoint();
    QTest::newRow("primary on the left")
            << QRect(0, 0, 3840, 1080) << QRect(0, 0, 1920, 1080) << 2 << box << QPoint(760 - 16, 440 - 16);
    QTest::newRow("primary on the right, lower")
            << QRect(0, 0, 3200, 1200) << QRect(1920, 176, 1280, 1024) << 2 << box << QPoint(1920 + 440 - 16, 176 + 412 - 16);
    // The desktop starts at x -1280, so the primary at 0 is 1280 pixels in from the desktop's left
    // edge. The expected x therefore carries that 1280.
    QTest::newRow("desktop starting left of zero")
            << QRect(-1280, 0, 3200, 1080) << QRect(0, 0, 1920, 1080) << 2 << box << QPoint(1280 + 760 - 16, 440 - 16);
    // The 320-wide primary cannot hold the 400-wide box. (320-400)/2 would be -40, but the row
    // expects x at the primary's left edge, 800-16. Vertically (240-200)/2 = 20 still fits.
    QTest::newRow("box larger than the primary screen")
            << QRect(0, 0, 1120, 480) << QRect(800, 0, 320, 240) << 2 << box << QPoint(800 - 16, 20 - 16);
}

void tst_LoginBox::shift()
{
    QFETCH(QRect, desktop);
    QFETCH(QRect, primary);
    QFETCH(int, screens);
    QFETCH(QRect, box);
    QFETCH(QPoint, expected);
    QCOMPARE(loginBoxShift(desktop, primary, screens, box), expected);
}

void tst_LoginBox::centredOnThePrimaryScreen()
{
    // These two checks prove that main's screen configuration took effect before anything depends
    // on the layout.
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kPrimary);

    LockWindowFixture fixture;
    LockWindow &window = fixture.window;
    const auto *frame = child<QGroupBox>(window, "loginBox");
    const auto *message = child<QLabel>(window, "messageLabel");
    // The gap is taken before load() and show(), so the final comparison proves the frame and the
    // message moved by the same amount.
    const QPoint drawnGap = message->pos() - frame->pos();
    window.load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The lock window covers both screens, the union of the two rectangles.
    QCOMPARE(window.geometry(), kPrimary.united(kSecond));
    const QRect box = globalGeometry(frame).united(globalGeometry(message));
    QVERIFY2(kPrimary.contains(box), qPrintable(QStringLiteral("box at %1,%2").arg(box.x()).arg(box.y())));
    // A tolerance of one pixel allows for integer halving of odd widths and heights.
    QVERIFY(qAbs(box.center().x() - kPrimary.center().x()) <= 1);
    QVERIFY(qAbs(box.center().y() - kPrimary.center().y()) <= 1);
    QCOMPARE(message->pos() - frame->pos(), drawnGap);
}

void tst_LoginBox::fieldsCarryTheirNames()
{
    LockWindowFixture fixture;
    LockWindow &window = fixture.window;
    const auto *user = child<QLineEdit>(window, "userNameField");
    const auto *password = child<QLineEdit>(window, "passwordField");
    // The buddy ties each label to its field, which is how the field gets the label's text as its
    // name.
    QCOMPARE(child<QLabel>(window, "userNameLabel")->buddy(), user);
    QCOMPARE(child<QLabel>(window, "passwordLabel")->buddy(), password);
    // queryAccessibleInterface takes a non-const QObject pointer, hence the const_cast.
    QCOMPARE(QAccessible::queryAccessibleInterface(const_cast<QLineEdit *>(user))->text(QAccessible::Name),
             QStringLiteral("Username"));
    QCOMPARE(QAccessible::queryAccessibleInterface(const_cast<QLineEdit *>(password))->text(QAccessible::Name),
             QStringLiteral("Password"));
}

int main(int argc, char *argv[])
{
    // Two screens, the primary one first.
    const QTemporaryDir folder;
    // The file lives in the temporary folder, which is removed when main returns, after the tests
    // have run.
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    // Without the screen file the layout checks would be meaningless, so the program stops with
    // code 2 before any test runs.
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    const auto screen = [](const char *name, const QRect &r) {
        // A dpi of 96 and a dpr of 1 make logical and device pixels equal, so the rectangles
        // compare directly with widget geometry.
        return QStringLiteral(R"({"name": "%1", "x": %2, "y": %3, "width": %4, "height": %5, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1})")
                .arg(QLatin1String(name)).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    file.write(QStringLiteral(R"({"screens": [%1, %2]})").arg(screen("primary", kPrimary), screen("second", kSecond)).toUtf8());
    file.close();
    // The offscreen platform reads this file when the platform is created, so the variable must be
    // set before the QApplication on the next line is constructed.
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toLocal8Bit());

    QApplication app(argc, argv);
    tst_LoginBox test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loginbox.moc"
