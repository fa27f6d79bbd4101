// The preferences dialog: loading, storing at once, keys, the picture chooser and the way
// back to the lock window, alone and through the lock window's login command.
#include "LockWindowFixture.h"

#include "interaction/Balloon.h"
#include "interaction/Twips.h"
#include "settings/Cipher.h"
#include "preferences/FR_Pref.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Balloon texts for an empty name and an empty password, compared word for word.
const QString kNameEmpty = QStringLiteral("Το όνομα του χρήστη δεν μπορεί να είναι κενό");
const QString kPasswordEmpty = QStringLiteral("O κωδικός δεν μπορεί να είναι κενός");
// The [Plhktra] keys in SSCheck1 index order. The array is sized by FR_Pref::CheckCount, so each
// box needs its key here.
const char *const kCheckKeys[FR_Pref::CheckCount] = {
    "CtrlAltDel", "AltTab", "CtrlEsc", "TaskBarStart", "CloseAllPrograms", "RestartComputer"};

// Enciphers a value as the settings file stores credentials, as bytes that can be spliced into an
// INI text.
QByteArray enciphered(const char *plain)
{
    return EncryptText(QString::fromUtf8(plain)).toLatin1();
}

// Every key the dialog shows, with the administrator "boss" / "s3cret".
QByteArray allSetIni(const QByteArray &minutes = "5")
{
    // The checks read 1,0,1,1,0,1, which checkStates gives as "101101". The minutes are spliced in
    // as raw bytes, so a row can store "10" or any other text.
    return "[Plhktra]\nCtrlAltDel=1\nAltTab=0\nCtrlEsc=1\nTaskBarStart=1\nTimeToRestat=" + minutes
        + "\nCloseAllPrograms=0\nRestartComputer=1\n[Prefer]\nCustUserName=" + enciphered("boss")
        + "\ncustUserPass=" + enciphered("s3cret") + "\nUesheikonas=/srv/pics/lab.jpg\n";
}

QString raw(const TestSettings &settings, const char *section, const char *key)
{
    // Reads a key from the file with "<missing>" as the default, so an absent key differs from an
    // empty one.
    return settings.file().ReadIniValue(QString::fromLatin1(section), QString::fromLatin1(key),
                                        QStringLiteral("<missing>"));
}

QString checkStates(const FR_Pref &dialog)
{
    QString states;
    // One character per box, in index order: '1' ticked, '0' not.
    for (int i = 0; i < FR_Pref::CheckCount; ++i)
        states += dialog.SSCheck1(i)->isChecked() ? u'1' : u'0';
    return states;
}

// Typed as key events with their text, so Greek works too.
void typeText(QWidget *widget, const QString &text)
{
    // Each character goes as a key event with Qt::Key_unknown and the character as its text, so
    // the line edit inserts it from the text and not from a key code.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A dialog opened on its own over a shown lock window, as the login command would.
struct PrefFixture
{
    // The credentials in memory match the ones allSetIni enciphers. The lock window is shown
    // first, as it is when the login command opens the dialog; layout then checks that it is
    // hidden once the dialog is shown.
    explicit PrefFixture(const QByteArray &ini = QByteArray()) : lock(ini)
    {
        lock.state.AdminUserName = QStringLiteral("boss");
        lock.state.AdminPassword = QStringLiteral("s3cret");
        lock.window.show();
        dialog = std::make_unique<FR_Pref>(lock.state, lock.window, lock.settings.file());
    }

    // Key clicks go to the focus widget of the active window, so the dialog is made active and the
    // wait confirms it; false means it never became active.
    bool showActive()
    {
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        return QTest::qWaitForWindowActive(dialog.get());
    }

    LockWindowFixture lock;
    std::unique_ptr<FR_Pref> dialog;
};

// Focuses a box and waits for its whole text to be selected, so typing replaces it.
bool focusBox(QLineEdit *box)
{
    // A line edit selects its whole text when it gets focus by Tab, which the wait relies on. An
    // empty box has nothing to select and counts at once.
    box->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([box] {
        return box->hasFocus()
            && (box->text().isEmpty()
                || (box->selectionStart() == 0 && box->selectionLength() == box->text().size()));
    });
}

// Runs action on the preferences dialog once the login command has it open modally.
void whenDialogOpens(QObject &owner, std::function<void(FR_Pref &)> action)
{
    // The login command blocks in the dialog's modal loop, so a timer owned by owner polls every 5
    // ms for the active modal widget.
    auto *timer = new QTimer(&owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        auto *dialog = qobject_cast<FR_Pref *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        // The timer is stopped before action runs, because action itself spins the event loop
        // (focusBox waits) and would otherwise be entered again.
        timer->stop();
        action(*dialog);
    });
    timer->start();
}

// Pixels dark enough to be caption letters in these columns of the frame's caption band.
int darkPixels(const QImage &image, int left, int right, int bandHeight)
{
    int dark = 0;
    // Columns left..right are clamped to the image; rows 0 to bandHeight - 1 are scanned, and
    // lightness under 100 counts as dark.
    for (int x = qMax(0, left); x <= qMin(image.width() - 1, right); ++x) {
        for (int y = 0; y < bandHeight; ++y) {
            if (image.pixelColor(x, y).lightness() < 100)
                ++dark;
        }
    }
    return dark;
}

} // namespace

class TestFrPref : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout();
    void minutesBoxCoversOnlyTheBlanks();
    void load_data();
    void load();
    void credentials_data();
    void credentials();
    void minutes_data();
    void minutes();
    void keysAdvance_data();
    void keysAdvance();
    void checkBoxes_data();
    void checkBoxes();
    void pictureChooser_data();
    void pictureChooser();
    void pictureFolder_data();
    void pictureFolder();
    void qtFileDialog_data();
    void qtFileDialog();
    void loginOpensAndReturns_data();
    void loginOpensAndReturns();
};

void TestFrPref::layout()
{
    PrefFixture f(allSetIni());
    FR_Pref &d = *f.dialog;
    QVERIFY(f.showActive());

    QCOMPARE(d.windowTitle(), QStringLiteral("Ρύθμιση παραμέτρων συστήματος"));
    // 8400 × 6900 twips at 15 per pixel is 560 × 460 pixels.
    QCOMPARE(d.size(), Twips::toPixels(0, 0, 8400, 6900).size());
    // A normal top-level window of our own, above everything, never a popup.
    QVERIFY(d.isWindow());
    QCOMPARE(d.windowType(), Qt::Dialog);
    QVERIFY(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Showing the dialog has hidden the lock window.
    QVERIFY(!f.lock.window.isVisible());

    struct Expected
    {
        QWidget *widget;
        QString caption;
        QRect place;
        bool bold;
    };
    // clang-format off
    const Expected controls[] = {
        {d.Label1(0),  QStringLiteral("Ονομα χρήστη"), Twips::toPixels(300, 300, 1665, 285), true},
        {d.Text1(0),   QString(),                      Twips::toPixels(300, 600, 3075, 390), false},
        {d.Label1(1),  QStringLiteral("Κωδικός"),      Twips::toPixels(3540, 300, 1005, 285), true},
        {d.Text1(1),   QString(),                      Twips::toPixels(3540, 600, 2715, 390), false},
        {d.Label1(2),  QStringLiteral("Εικόνα"),       Twips::toPixels(300, 1080, 795, 285), true},
        {d.Text1(2),   QString(),                      Twips::toPixels(300, 1380, 5955, 390), false},
        {d.Command2(), QStringLiteral("Αναζήτηση"),    Twips::toPixels(6540, 1275, 1575, 555), false},
        {d.SSFrame1(), QStringLiteral("Απενεργοποίησε τα παρακάτω"), Twips::toPixels(300, 2100, 5955, 2775), true},
        {d.SSCheck1(0), QStringLiteral("CTRL+DEL+ALT"),    Twips::toPixels(300, 600, 2715, 315), true},
        {d.SSCheck1(1), QStringLiteral("Alt+TAB"),         Twips::toPixels(300, 1155, 2715, 315), true},
        {d.SSCheck1(2), QStringLiteral("CTRL+ESC"),        Twips::toPixels(300, 1725, 2715, 315), true},
        {d.SSCheck1(3), QStringLiteral("TaskBar + Start"), Twips::toPixels(300, 2280, 2715, 315), true},
        {d.SSFrame2(), QStringLiteral("Οταν τελειώσει ο χρόνος μετά από         λεπτά "), Twips::toPixels(240, 4980, 5955, 1635), true},
        {d.SSCheck1(4), QStringLiteral("Κλείσε όλα τα προγράμματα"), Twips::toPixels(300, 600, 3675, 315), true},
        {d.SSCheck1(5), QStringLiteral("Κάνε επανεκκίνηση"),         Twips::toPixels(300, 1155, 2715, 315), true},
        {d.Command1(), QStringLiteral("Επιστροφή"),    Twips::toPixels(6540, 5940, 1575, 555), false},
    };
    // clang-format on
    for (const Expected &c : controls) {
        const QString name = c.widget->objectName();
        if (auto *label = qobject_cast<QLabel *>(c.widget))
            QCOMPARE(label->text(), c.caption);
        else if (auto *button = qobject_cast<QAbstractButton *>(c.widget))
            QCOMPARE(button->text(), c.caption);
        else if (auto *frame = qobject_cast<QGroupBox *>(c.widget))
            QCOMPARE(frame->title(), c.caption);
        // Geometry is relative to the parent. The checkboxes sit inside their frames, so
        // SSCheck1(0) at 300, 600 twips is measured from SSFrame1's corner.
        QVERIFY2(c.widget->geometry() == c.place, qPrintable(name));
        QVERIFY2(c.widget->font().bold() == c.bold, qPrintable(name));
        QCOMPARE(c.widget->font().family(), QStringLiteral("Arial"));
        QCOMPARE(c.widget->font().pointSize(), 12);
    }
    // The name and the password take 20 characters, the picture path 32767, and the minutes box
    // one.
    QCOMPARE(d.Text1(0)->maxLength(), 20);
    QCOMPARE(d.Text1(1)->maxLength(), 20);
    QCOMPARE(d.Text1(2)->maxLength(), 32767);
    QCOMPARE(d.Text2()->maxLength(), 1);
    QCOMPARE(d.Text2()->parentWidget(), d.SSFrame2());
    // The minutes box sits at the top of SSFrame2, over the blanks in its caption;
    // minutesBoxCoversOnlyTheBlanks checks that it covers no letters.
    QCOMPARE(d.Text2()->y(), 0);
    QCOMPARE(d.Text2()->size(), Twips::toPixels(0, 0, 315, 390).size());
    QVERIFY(!d.Text2()->font().bold());

    // The password never shows in the clear.
    QCOMPARE(d.Text1(0)->echoMode(), QLineEdit::Normal);
    QCOMPARE(d.Text1(1)->echoMode(), QLineEdit::Password);
    // The six-character "s3cret" shows as six asterisks.
    QCOMPARE(d.Text1(1)->displayText(), QString(6, u'*'));

    // The picture fills the whole dialog behind the controls and has been loaded.
    QCOMPARE(d.Image1()->geometry(), d.rect());
    QVERIFY(!d.Image1()->pixmap().isNull());

    const QImage shot = d.grab().toImage();
    const auto colourAt = [&shot](QWidget *w) {
        // Samples the grab 5 px in from the widget's left, at half its height, mapped into the
        // dialog's coordinates.
        return shot.pixelColor(w->mapTo(w->window(), QPoint(5, w->height() / 2)));
    };
    QCOMPARE(colourAt(d.Command2()), QColor(128, 255, 255));
    QCOMPARE(colourAt(d.Command1()), QColor(255, 224, 192));
    // Fusion shades the box's inner edge by a step or two; the field itself is white.
    QVERIFY(colourAt(d.Text2()).lightness() >= 250);
    QCOMPARE(d.Text2()->palette().color(QPalette::Base), QColor(Qt::white));
    // A screenshot is saved only when this environment variable names a folder.
    const QString shots = qEnvironmentVariable("TOLLVANE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(shot.save(shots + QStringLiteral("/frpref.png")));

    // The same balloon look as the lock window's.
    f.lock.window.Form_Load();
    const Balloon &mine = *d.Bal1();
    const Balloon &lock = *f.lock.window.Bal1();
    // After Form_Load the dialog's balloon uses a 10-point font, with the same font and OK caption
    // as the lock window's.
    QCOMPARE(mine.font().pointSize(), 10);
    QCOMPARE(mine.font(), lock.font());
    QCOMPARE(mine.okCaption(), lock.okCaption());
}

void TestFrPref::minutesBoxCoversOnlyTheBlanks()
{
    PrefFixture f;
    QVERIFY(f.showActive());
    QGroupBox *frame = f.dialog->SSFrame2();
    const QRect box = f.dialog->Text2()->geometry();
    // With the box hidden, the grab shows the caption beneath it. No dark pixels in the box's
    // columns, over the box's height, means only blanks of the caption lie there.
    f.dialog->Text2()->hide();
    const QImage caption = frame->grab().toImage();
    const int band = box.height();
    QCOMPARE(darkPixels(caption, box.left(), box.right(), band), 0);
    // The caption goes on right and left of the box: "από" before it, "λεπτά" after it.
    QVERIFY(darkPixels(caption, box.left() - 25, box.left() - 4, band) > 0);
    QVERIFY(darkPixels(caption, box.right() + 4, box.right() + 25, band) > 0);
}

void TestFrPref::load_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("checks");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("warning");

    // With no file, the boxes are empty, no box is ticked and the minutes show the default 2.
    QTest::newRow("no file") << QByteArray() << "" << "" << "" << "000000" << "2" << "";
    // Empty values, and a value of a single blank, count as not set.
    QTest::newRow("keys blank")
        << QByteArray("[Plhktra]\nTimeToRestat=\nAltTab= \n[Prefer]\nCustUserName=\n")
        << "" << "" << "" << "000000" << "2" << "";
    QTest::newRow("all set") << allSetIni() << "boss" << "s3cret" << "/srv/pics/lab.jpg"
                             << "101101" << "5" << "";
    QTest::newRow("two-digit minutes shown whole") << allSetIni("10") << "boss" << "s3cret"
                                                   << "/srv/pics/lab.jpg" << "101101" << "10" << "";
    // The section is found despite its lower-case name. "true" is neither 0 nor 1, so it draws a
    // warning and leaves box 3 unticked, while AltTab=1 ticks box 1.
    QTest::newRow("TaskBarStart true") << QByteArray("[plhktra]\nTaskBarStart=true\nAltTab=1\n")
                                       << "" << "" << "" << "010000" << "2"
                                       << "TaskBarStart=\"true\"";
}

void TestFrPref::load()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, picture);
    QFETCH(QString, checks);
    QFETCH(QString, minutes);
    QFETCH(QString, warning);

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    // Memory holds other credentials: the boxes must come from the file.
    LockWindowFixture lock(ini);
    lock.state.AdminUserName = QStringLiteral("fromMemory");
    lock.state.AdminPassword = QStringLiteral("memoryPass");
    // Captured before the dialog is built, so the check below shows that building it creates no
    // file.
    const bool existed = QFile::exists(lock.settings.path());
    const QByteArray before = lock.settings.content();
    FR_Pref dialog(lock.state, lock.window, lock.settings.file());

    QCOMPARE(dialog.Text1(0)->text(), name);
    QCOMPARE(dialog.Text1(1)->text(), password);
    QCOMPARE(dialog.Text1(2)->text(), picture);
    QCOMPARE(checkStates(dialog), checks);
    QCOMPARE(dialog.Text2()->text(), minutes);
    QCOMPARE(lock.state.AdminUserName, QStringLiteral("fromMemory"));
    QCOMPARE(lock.state.AdminPassword, QStringLiteral("memoryPass"));
    // Opening writes nothing.
    QCOMPARE(QFile::exists(lock.settings.path()), existed);
    QCOMPARE(lock.settings.content(), before);
}

void TestFrPref::credentials_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: nothing stored, the balloon says why
    QTest::addColumn<QString>("balloon");

    // Blanks around a value are trimmed before it is stored.
    QTest::newRow("name with blanks") << 0 << "  chief  " << "chief" << "";
    QTest::newRow("Greek name") << 0 << "Διαχειριστής" << "Διαχειριστής" << "";
    QTest::newRow("password with blanks") << 1 << " n3w pass " << "n3w pass" << "";
    // A name of blanks trims to empty, which is refused with the balloon.
    QTest::newRow("blank name") << 0 << "   " << "" << kNameEmpty;
    QTest::newRow("emptied password") << 1 << "" << "" << kPasswordEmpty;
}

void TestFrPref::credentials()
{
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, balloon);

    PrefFixture f(allSetIni());
    QVERIFY(f.showActive());
    QLineEdit *box = f.dialog->Text1(index);
    // The key names differ in case, exactly as the file stores them.
    const char *key = index == 0 ? "CustUserName" : "custUserPass";
    // A reference to the in-memory credential of this row, so the checks below read whichever one
    // the row is about.
    QString &inMemory = index == 0 ? f.lock.state.AdminUserName : f.lock.state.AdminPassword;
    const QString oldRaw = raw(f.lock.settings, "Prefer", key);
    const QString oldValue = inMemory;

    QVERIFY(focusBox(box));
    // Delete removes the selected text, emptying the box before typing.
    QTest::keyClick(box, Qt::Key_Delete);
    typeText(box, typed);
    QCOMPARE(box->text(), typed);
    // The value is stored on leaving the box, so Tab comes first and the file is checked only
    // after the next box has the focus.
    QTest::keyClick(box, Qt::Key_Tab);
    QTRY_VERIFY(f.dialog->Text1(index + 1)->hasFocus());

    Balloon &shown = *f.dialog->Bal1();
    if (balloon.isEmpty()) {
        QVERIFY(!shown.isVisible());
        // The trimmed value is stored enciphered, and its plain text appears nowhere in the file.
        QCOMPARE(raw(f.lock.settings, "Prefer", key), EncryptText(stored));
        QVERIFY(!f.lock.settings.content().contains(stored.toUtf8()));
        QCOMPARE(inMemory, stored);
    } else {
        QVERIFY(shown.isVisible());
        QCOMPARE(shown.prompt(), balloon);
        QCOMPARE(shown.title(), QStringLiteral("Προσοχή"));
        QCOMPARE(shown.messageStyle(), 64);
        // It points at the box it is about: into it, or just below it when the window has
        // no title bar (the window's outer top edge counts in the placement).
        const QRect onScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
        const QPoint tip = shown.tipPosition();
        // The tip lies strictly inside the box's horizontal span.
        QVERIFY2(tip.x() > onScreen.left() && tip.x() < onScreen.right(), qPrintable(QString::number(tip.x())));
        // The 30 extra pixels allow for the tip falling just below the box when the window has no
        // title bar.
        QVERIFY2(tip.y() > onScreen.top() && tip.y() < onScreen.bottom() + 30,
                 qPrintable(QString::number(tip.y())));
        // A refused value leaves both the file and the value in memory as they were.
        QCOMPARE(raw(f.lock.settings, "Prefer", key), oldRaw);
        QCOMPARE(inMemory, oldValue);
    }
    // The box keeps what was typed.
    QCOMPARE(box->text(), typed);
}

void TestFrPref::minutes_data()
{
    QTest::addColumn<QByteArray>("storedBefore");
    QTest::addColumn<QString>("typed"); // null: left as loaded
    QTest::addColumn<QString>("expected");

    // A letter, like an emptied box, turns into the default 2, which is shown and stored.
    QTest::newRow("letter") << QByteArray("5") << "x" << "2";
    QTest::newRow("digit") << QByteArray("5") << "7" << "7";
    QTest::newRow("emptied") << QByteArray("5") << "" << "2";
    // Two digits loaded from the file are kept whole, even though typing admits one character.
    QTest::newRow("stored two digits, passed through") << QByteArray("10") << QString() << "10";
    QTest::newRow("stored two digits, replaced") << QByteArray("10") << "3" << "3";
}

void TestFrPref::minutes()
{
    QFETCH(QByteArray, storedBefore);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    PrefFixture f(allSetIni(storedBefore));
    QVERIFY(f.showActive());
    QLineEdit *box = f.dialog->Text2();
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    if (!typed.isNull()) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        typeText(box, typed);
        // No more than one character goes in by typing.
        typeText(box, QStringLiteral("9"));
        QCOMPARE(box->text(), typed.isEmpty() ? QStringLiteral("9") : typed);
        // For the emptied row the "9" did go in, so Backspace removes it to leave the box empty.
        if (typed.isEmpty())
            QTest::keyClick(box, Qt::Key_Backspace);
    }
    // Return moves on to SSCheck1(4); the minutes box's value is corrected and stored as the focus
    // leaves it.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(f.dialog->SSCheck1(4)->hasFocus());
    QCOMPARE(box->text(), expected);
    QCOMPARE(raw(f.lock.settings, "Plhktra", "TimeToRestat"), expected);
}

void TestFrPref::keysAdvance_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void TestFrPref::keysAdvance()
{
    QFETCH(int, key);

    PrefFixture f(allSetIni());
    int chooserCalls = 0;
    // The chooser is replaced by a counter, so an Enter that pressed Command2 would show up as a
    // call.
    f.dialog->setPictureChooser([&chooserCalls](QWidget *, const QString &, const QString &,
                                                const QString &) {
        ++chooserCalls;
        return QString();
    });
    QVERIFY(f.showActive());
    // The expected focus order from the name box, through both frames, round to the name box
    // again.
    const QStringList expected = {
        QStringLiteral("Text1_1"),     QStringLiteral("Text1_2"),     QStringLiteral("Command2"),
        QStringLiteral("SSCheck1_0"),  QStringLiteral("SSCheck1_1"),  QStringLiteral("SSCheck1_2"),
        QStringLiteral("SSCheck1_3"),  QStringLiteral("Text2"),       QStringLiteral("SSCheck1_4"),
        QStringLiteral("SSCheck1_5"),  QStringLiteral("Command1"),    QStringLiteral("Text1_0")};
    // The spy shows that Enter in the name box moves the focus without returnPressed being
    // emitted.
    QSignalSpy returns(f.dialog->Text1(0), &QLineEdit::returnPressed);
    QVERIFY(focusBox(f.dialog->Text1(0)));
    const QString checksBefore = checkStates(*f.dialog);

    for (const QString &next : expected) {
        QWidget *from = QApplication::focusWidget();
        QVERIFY(from != nullptr);
        QTest::keyClick(from, Qt::Key(key));
        // The focus change may arrive later, so it is polled for.
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), next);
    }
    // Enter pressed nothing on its way: no box ticked, no chooser, the dialog still open.
    QCOMPARE(checkStates(*f.dialog), checksBefore);
    QCOMPARE(chooserCalls, 0);
    QVERIFY(f.dialog->isVisible());
    QCOMPARE(returns.count(), 0);
}

void TestFrPref::checkBoxes_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < FR_Pref::CheckCount; ++i)
        QTest::addRow("%d %s", i, kCheckKeys[i]) << i;
}

void TestFrPref::checkBoxes()
{
    QFETCH(int, index);

    // A value the box cannot show stays in the file until that box is clicked.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TaskBarStart=\"true\"")));
    // "true" cannot be shown by a box. The others list records the raw values, including
    // "<missing>" for keys that are absent.
    PrefFixture f("[Plhktra]\nTaskBarStart=true\n");
    QVERIFY(f.showActive());
    QStringList others;
    for (int i = 0; i < FR_Pref::CheckCount; ++i)
        others << raw(f.lock.settings, "Plhktra", kCheckKeys[i]);

    QCheckBox *box = f.dialog->SSCheck1(index);
    // The click lands 6 px from the left, at half height, on the indicator.
    const QPoint indicator(6, box->height() / 2);
    // The first click ticks the box and stores "1"; for TaskBarStart this replaces "true". The
    // second click stores "0". Every other key keeps its old raw value each time.
    for (const char *state : {"1", "0"}) {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator);
        QCOMPARE(raw(f.lock.settings, "Plhktra", kCheckKeys[index]), QString::fromLatin1(state));
        for (int i = 0; i < FR_Pref::CheckCount; ++i) {
            if (i != index)
                QCOMPARE(raw(f.lock.settings, "Plhktra", kCheckKeys[i]), others[i]);
        }
    }
}

void TestFrPref::pictureChooser_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");

    // An empty answer means cancel, and the path typed into the box is stored instead.
    QTest::newRow("cancelled: typed path stored") << "/home/lab/typed.jpg" << "" << "/home/lab/typed.jpg";
    // An answer of blanks only is treated as cancel too.
    QTest::newRow("blank answer counts as cancelled") << "/home/lab/typed.jpg" << "   " << "/home/lab/typed.jpg";
    QTest::newRow("chosen file") << "/home/lab/typed.jpg" << "/srv/εικόνες/νέα.jpg" << "/srv/εικόνες/νέα.jpg";
    // The stored key is empty, so raw reads "<missing>"; the check of the content below shows that
    // the key is still written.
    QTest::newRow("cancelled over an emptied box") << "" << "" << "";
}

void TestFrPref::pictureChooser()
{
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QString, expected);

    PrefFixture f(allSetIni());
    struct Asked
    {
        QWidget *parent = nullptr;
        QString title, folder, filter;
        Qt::CursorShape cursor = Qt::ArrowCursor;
        int calls = 0;
    } asked;
    FR_Pref *dialog = f.dialog.get();
    dialog->setPictureChooser([&asked, &answer, dialog](QWidget *parent, const QString &title,
                                                        const QString &folder, const QString &filter) {
        // Records the arguments and the dialog's cursor at the moment of the call, which shows a
        // wait cursor while the chooser is up.
        asked = {parent, title, folder, filter, dialog->cursor().shape(), asked.calls + 1};
        return answer;
    });
    QVERIFY(f.showActive());

    QLineEdit *path = dialog->Text1(2);
    QVERIFY(focusBox(path));
    QTest::keyClick(path, Qt::Key_Delete);
    typeText(path, typed);
    QTest::keyClick(path, Qt::Key_Tab);
    QTRY_VERIFY(dialog->Command2()->hasFocus());
    // Leaving the path box stores nothing.
    QCOMPARE(raw(f.lock.settings, "Prefer", "Uesheikonas"), QStringLiteral("/srv/pics/lab.jpg"));

    QTest::mouseClick(dialog->Command2(), Qt::LeftButton);
    QCOMPARE(asked.calls, 1);
    QCOMPARE(asked.parent, dialog);
    QCOMPARE(asked.title, QStringLiteral("Αρχείο εικόνας"));
    QCOMPARE(asked.filter, QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    // The chooser starts in the folder PictureFolder picks for the program's directory.
    QCOMPARE(asked.folder, PictureFolder(QCoreApplication::applicationDirPath()));
    QCOMPARE(asked.cursor, Qt::WaitCursor);
    // The arrow cursor comes back once the chooser returns.
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);

    QCOMPARE(path->text(), expected);
    QCOMPARE(f.lock.state.ImagePath, expected);
    // The answer or the typed path reaches the box, the value in memory and the file.
    QCOMPARE(raw(f.lock.settings, "Prefer", "Uesheikonas"),
             expected.isEmpty() ? QStringLiteral("<missing>") : expected);
    if (expected.isEmpty())
        QVERIFY(f.lock.settings.content().contains("\nUesheikonas=\n"));
}

void TestFrPref::pictureFolder_data()
{
    QTest::addColumn<QString>("ima"); // "dir", "file" or "" (none)
    QTest::addColumn<bool>("useIma");
    QTest::newRow("no ima") << "" << false;
    QTest::newRow("ima folder") << "dir" << true;
    QTest::newRow("ima is a file") << "file" << false;
}

void TestFrPref::pictureFolder()
{
    QFETCH(QString, ima);
    QFETCH(bool, useIma);

    QTemporaryDir program;
    // The "ima" entry inside the program folder is used only when it is a folder; a file of that
    // name, or no entry, leaves the program folder itself.
    const QString imaPath = program.filePath(QStringLiteral("ima"));
    if (ima == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(imaPath));
    if (ima == QLatin1String("file")) {
        QFile file(imaPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(PictureFolder(program.path()), useIma ? imaPath : program.path());
}

void TestFrPref::qtFileDialog_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancel") << false;
    QTest::newRow("choose") << true;
}

void TestFrPref::qtFileDialog()
{
    QFETCH(bool, choose);

    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("lab.jpg"));
    QFile file(picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QWidget owner;
    owner.show();
    QFileDialog *seen = nullptr;
    QStringList seenFilters;
    QString seenFolder;
    QObject guard;
    auto *timer = new QTimer(&guard);
    timer->setInterval(5);
    // ChoosePictureFile blocks in the file dialog's modal loop, so a timer polls for it, records
    // its filter and folder, then accepts or rejects it.
    connect(timer, &QTimer::timeout, timer, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        timer->stop();
        seen = dialog;
        seenFilters = dialog->nameFilters();
        seenFolder = dialog->directory().absolutePath();
        if (choose) {
            dialog->selectFile(picture);
            // QFileDialog keeps accept() protected; calling it through QDialog reaches the public
            // slot, and being virtual it still runs the file dialog's own accept.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start();

    const QString result = ChoosePictureFile(&owner, QStringLiteral("Αρχείο εικόνας"), folder.path(),
                                             QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    QVERIFY(seen != nullptr);
    QCOMPARE(seenFilters, QStringList{QStringLiteral("Αρχεία εικόνας (*.jpg)")});
    QCOMPARE(seenFolder, QDir(folder.path()).absolutePath());
    // A rejected dialog gives an empty string; an accepted one gives the selected file's full
    // path.
    QCOMPARE(result, choose ? picture : QString());
}

void TestFrPref::loginOpensAndReturns_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Επιστροφή") << "click";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close request") << "close";
}

void TestFrPref::loginOpensAndReturns()
{
    QFETCH(QString, way);

    LockWindowFixture f(allSetIni());
    f.window.Form_Load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    // The stray blanks around the administrator name and password still open the dialog.
    f.window.Text1()->setText(QStringLiteral(" boss"));
    f.window.Text2()->setText(QStringLiteral("s3cret "));

    QObject guard;
    QPointer<FR_Pref> opened;
    bool lockHiddenMeanwhile = false;
    bool modal = false;
    bool grabReleased = false;
    // The dialog is gone once the login command returns, so everything about it is recorded inside
    // the action.
    whenDialogOpens(guard, [&](FR_Pref &dialog) {
        opened = &dialog;
        lockHiddenMeanwhile = !f.window.isVisible();
        modal = dialog.isModal();
        // The screen hold is released while the dialog is up and taken again afterwards.
        grabReleased = !f.screenHold.held;
        // A new administrator name, typed and left the way this row leaves.
        if (!focusBox(dialog.Text1(0)))
            qWarning("the name box did not take the focus");
        typeText(dialog.Text1(0), QStringLiteral("chief"));
        if (way == QLatin1String("click"))
            QTest::mouseClick(dialog.Command1(), Qt::LeftButton);
        else if (way == QLatin1String("escape"))
            QTest::keyClick(dialog.Text1(0), Qt::Key_Escape);
        else
            dialog.close();
    });
    // This call returns only after the dialog has closed, since the dialog runs modally.
    f.window.Command1_Click();

    QVERIFY(opened.isNull()); // unloaded once it returned
    QVERIFY(lockHiddenMeanwhile);
    QVERIFY(modal);
    QVERIFY(grabReleased);
    QVERIFY(f.window.isVisible());
    QVERIFY(f.screenHold.held);
    // On return, the lock window's name and password boxes and Label3 are cleared.
    QVERIFY(f.window.Text1()->text().isEmpty());
    QVERIFY(f.window.Text2()->text().isEmpty());
    QVERIFY(f.window.Label3()->text().isEmpty());
    // However the dialog is left (button, Escape or close), the typed name is stored, both in
    // memory and enciphered in the file.
    QCOMPARE(f.state.AdminUserName, QStringLiteral("chief"));
    QCOMPARE(raw(f.settings, "Prefer", "CustUserName"), EncryptText(QStringLiteral("chief")));

    // The new name opens the dialog at once, which shows it from the file.
    f.window.Text1()->setText(QStringLiteral("chief"));
    // The old password still opens the dialog, since only the name was changed.
    f.window.Text2()->setText(QStringLiteral("s3cret"));
    QString shownName;
    whenDialogOpens(guard, [&](FR_Pref &dialog) {
        shownName = dialog.Text1(0)->text();
        QTest::mouseClick(dialog.Command1(), Qt::LeftButton);
    });
    f.window.Command1_Click();
    QCOMPARE(shownName, QStringLiteral("chief"));
    QVERIFY(f.window.isVisible());
}

QTEST_MAIN(TestFrPref)
#include "tst_frpref.moc"
