// The preferences dialog: loading, storing at once, keys, the picture chooser and the way
// back to the lock window, alone and through the lock window's login command.
#include "LockWindowFixture.h"

#include "interaction/Balloon.h"
#include "interaction/Twips.h"
#include "settings/Cipher.h"
#include "preferences/PreferencesDialog.h"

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
#include <optional>

namespace {

// The balloon prompts expected when the name or the password is left empty; credentials_data uses
// them in its failing rows.
const QString kNameEmpty = QStringLiteral("Το όνομα του χρήστη δεν μπορεί να είναι κενό");
const QString kPasswordEmpty = QStringLiteral("O κωδικός δεν μπορεί να είναι κενός");
// The key names under "Plhktra" that the option checkboxes store, in checkbox index order. The
// array is sized by OptionCount, so listing more names than there are options fails to compile.
const char *const kCheckKeys[PreferencesDialog::OptionCount] = {
    "CtrlAltDel", "AltTab", "CtrlEsc", "TaskBarStart", "CloseAllPrograms", "RestartComputer"};

// encryptText's result is turned into Latin-1 bytes so it can be pasted straight into the raw INI
// text.
QByteArray enciphered(const char *plain)
{
    return encryptText(QString::fromUtf8(plain)).toLatin1();
}

// Every key the dialog shows, with the administrator "boss" / "s3cret".
QByteArray allSetIni(const QByteArray &minutes = "5")
{
    // The option flags here are 1,0,1,1,0,1 in kCheckKeys order, which is why the loaded
    // checkboxes read "101101" in load and changeNotStored. minutes is spliced in unchanged, so
    // "10" yields a two-digit value.
    return "[Plhktra]\nCtrlAltDel=1\nAltTab=0\nCtrlEsc=1\nTaskBarStart=1\nTimeToRestat=" + minutes
        + "\nCloseAllPrograms=0\nRestartComputer=1\n[Prefer]\nCustUserName=" + enciphered("boss")
        + "\ncustUserPass=" + enciphered("s3cret") + "\nUesheikonas=/srv/pics/lab.jpg\n";
}

// What the file holds now, read afresh.
QString raw(const TestSettings &settings, const char *section, const char *key)
{
    // Reads the file from disk each time. The "<missing>" fallback separates an absent key from a
    // stored one; pictureChooser shows that an empty value also yields the fallback.
    return settings.stored(QString::fromLatin1(section), QString::fromLatin1(key),
                           QStringLiteral("<missing>"));
}

// What the program holds in memory.
QString inMemory(const TestSettings &settings, const char *section, const char *key)
{
    // Reads the settings object's in-memory copy, not the disk. Set beside raw, it shows whether a
    // change reached memory, the file, or neither.
    return settings.file().readIniValue(QString::fromLatin1(section), QString::fromLatin1(key),
                                        QStringLiteral("<missing>"));
}

// The dialog's indexed controls, found by their object names.
QLineEdit *field(const PreferencesDialog &dialog, int index)
{
    // Controls are found by index: field 0 is the user name, 1 the password and 2 the picture
    // path, as the layout table shows.
    return child<QLineEdit>(dialog, QStringLiteral("field_%1").arg(index));
}

QLabel *fieldLabel(const PreferencesDialog &dialog, int index)
{
    return child<QLabel>(dialog, QStringLiteral("fieldLabel_%1").arg(index));
}

QCheckBox *optionCheck(const PreferencesDialog &dialog, int index)
{
    return child<QCheckBox>(dialog, QStringLiteral("optionCheck_%1").arg(index));
}

QString checkStates(const PreferencesDialog &dialog)
{
    // Builds one character per option in index order, for example "101101" for allSetIni, so all
    // checkbox states compare in a single QCOMPARE.
    QString states;
    for (int i = 0; i < PreferencesDialog::OptionCount; ++i)
        states += optionCheck(dialog, i)->isChecked() ? u'1' : u'0';
    return states;
}

// Typed as key events with their text, so Greek works too.
void typeText(QWidget *widget, const QString &text)
{
    // Each character is sent as Qt::Key_unknown carrying its text. The line edit inserts that text
    // whatever the key code, so characters with no Qt key constant get in too.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A dialog opened on its own, as the login command opens it once the lock window has hidden.
struct PrefFixture
{
    // Members are initialised in declaration order. settings is declared before dialog, so
    // settings.file() already exists when the dialog is built from it.
    explicit PrefFixture(const QByteArray &ini = QByteArray())
        : settings(ini), dialog(std::make_unique<PreferencesDialog>(settings.file()))
    {
    }

    bool showActive()
    {
        dialog->show();
        // The window is made active explicitly, and the result of the wait is returned so each
        // test can QVERIFY that keyboard input will reach the dialog.
        QApplication::setActiveWindow(dialog.get());
        return QTest::qWaitForWindowActive(dialog.get());
    }

    TestSettings settings;
    std::unique_ptr<PreferencesDialog> dialog;
};

// Focuses a box and waits for its whole text to be selected, so typing replaces it.
bool focusBox(QLineEdit *box)
{
    box->setFocus(Qt::TabFocusReason);
    // An empty box counts as ready at once, since there is nothing to select. Otherwise the whole
    // text must be selected, so that Delete or typing replaces it all.
    return QTest::qWaitFor([box] {
        return box->hasFocus()
            && (box->text().isEmpty()
                || (box->selectionStart() == 0 && box->selectionLength() == box->text().size()));
    });
}

// Pixels dark enough to be caption letters in these columns of the frame's caption band.
int darkPixels(const QImage &image, int left, int right, int bandHeight)
{
    int dark = 0;
    // Columns are clamped to the image, so a range such as left = -5 starts at column 0. Rows run
    // from the top through bandHeight-1, the caption band.
    for (int x = qMax(0, left); x <= qMin(image.width() - 1, right); ++x) {
        for (int y = 0; y < bandHeight; ++y) {
            // A lightness below 100 counts as caption ink against the light background.
            if (image.pixelColor(x, y).lightness() < 100)
                ++dark;
        }
    }
    return dark;
}

} // namespace

class tst_PreferencesDialog : public QObject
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
    void changeNotStored_data();
    void changeNotStored();
};

void tst_PreferencesDialog::layout()
{
    PrefFixture f(allSetIni());
    PreferencesDialog &d = *f.dialog;
    QVERIFY(f.showActive());

    QCOMPARE(d.windowTitle(), QStringLiteral("Ρύθμιση παραμέτρων συστήματος"));
    // 8400x6900 twips, converted with the same Twips helper that the control positions use below.
    QCOMPARE(d.size(), Twips::toPixels(0, 0, 8400, 6900).size());
    // A normal top-level window of our own, above everything, never a popup.
    QVERIFY(d.isWindow());
    QCOMPARE(d.windowType(), Qt::Dialog);
    QVERIFY(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto *minutes = child<QLineEdit>(d, "minutesField");
    auto *idleActionsFrame = child<QGroupBox>(d, "idleActionsFrame");
    auto *returnButton = child<QPushButton>(d, "returnButton");
    auto *browseButton = child<QPushButton>(d, "browseButton");
    auto *image = child<QLabel>(d, "backgroundImage");

    // One row per control. The caption is checked by widget kind: label text, button text
    // (checkboxes are buttons too) or group box title. Line edits match none of the three, so
    // their empty caption is never compared.
    struct Expected
    {
        QWidget *widget;
        QString caption;
        QRect place;
        bool bold;
    };
    // clang-format off
    const Expected controls[] = {
        {fieldLabel(d, 0),  QStringLiteral("Ονομα χρήστη"), Twips::toPixels(300, 300, 1665, 285), true},
        {field(d, 0),   QString(),                      Twips::toPixels(300, 600, 3075, 390), false},
        {fieldLabel(d, 1),  QStringLiteral("Κωδικός"),      Twips::toPixels(3540, 300, 1005, 285), true},
        {field(d, 1),   QString(),                      Twips::toPixels(3540, 600, 2715, 390), false},
        {fieldLabel(d, 2),  QStringLiteral("Εικόνα"),       Twips::toPixels(300, 1080, 795, 285), true},
        {field(d, 2),   QString(),                      Twips::toPixels(300, 1380, 5955, 390), false},
        {browseButton,     QStringLiteral("Αναζήτηση"),    Twips::toPixels(6540, 1275, 1575, 555), false},
        {child<QGroupBox>(d, "blockedKeysFrame"), QStringLiteral("Απενεργοποίησε τα παρακάτω"), Twips::toPixels(300, 2100, 5955, 2775), true},
        {optionCheck(d, 0), QStringLiteral("CTRL+DEL+ALT"),    Twips::toPixels(300, 600, 2715, 315), true},
        {optionCheck(d, 1), QStringLiteral("Alt+TAB"),         Twips::toPixels(300, 1155, 2715, 315), true},
        {optionCheck(d, 2), QStringLiteral("CTRL+ESC"),        Twips::toPixels(300, 1725, 2715, 315), true},
        {optionCheck(d, 3), QStringLiteral("TaskBar + Start"), Twips::toPixels(300, 2280, 2715, 315), true},
        {idleActionsFrame, QStringLiteral("Οταν τελειώσει ο χρόνος μετά από         λεπτά "), Twips::toPixels(240, 4980, 5955, 1635), true},
        {optionCheck(d, 4), QStringLiteral("Κλείσε όλα τα προγράμματα"), Twips::toPixels(300, 600, 3675, 315), true},
        {optionCheck(d, 5), QStringLiteral("Κάνε επανεκκίνηση"),         Twips::toPixels(300, 1155, 2715, 315), true},
        {returnButton,     QStringLiteral("Επιστροφή"),    Twips::toPixels(6540, 5940, 1575, 555), false},
    };
    // clang-format on
    for (const Expected &c : controls) {
        // The object name is used only to label geometry and font failures.
        const QString name = c.widget->objectName();
        if (auto *label = qobject_cast<QLabel *>(c.widget))
            QCOMPARE(label->text(), c.caption);
        else if (auto *button = qobject_cast<QAbstractButton *>(c.widget))
            QCOMPARE(button->text(), c.caption);
        else if (auto *frame = qobject_cast<QGroupBox *>(c.widget))
            QCOMPARE(frame->title(), c.caption);
        // geometry() is relative to the parent. The checkboxes' places, such as (300, 600) twips,
        // therefore lie inside their frames, not the dialog.
        QVERIFY2(c.widget->geometry() == c.place, qPrintable(name));
        QVERIFY2(c.widget->font().bold() == c.bold, qPrintable(name));
        QCOMPARE(c.widget->font().family(), QStringLiteral("Arial"));
        QCOMPARE(c.widget->font().pointSize(), 12);
    }
    QCOMPARE(field(d, 0)->maxLength(), 20);
    QCOMPARE(field(d, 1)->maxLength(), 20);
    // 32767 is QLineEdit's default maximum length, so the picture path box carries no limit of its
    // own.
    QCOMPARE(field(d, 2)->maxLength(), 32767);
    QCOMPARE(minutes->maxLength(), 1);
    // The minutes box is a child of the idle-actions frame at y 0, in the frame's caption band. It
    // sits in the run of blanks in the caption, as minutesBoxCoversOnlyTheBlanks checks.
    QCOMPARE(minutes->parentWidget(), idleActionsFrame);
    QCOMPARE(minutes->y(), 0);
    QCOMPARE(minutes->size(), Twips::toPixels(0, 0, 315, 390).size());
    QVERIFY(!minutes->font().bold());

    // The password never shows in the clear.
    QCOMPARE(field(d, 0)->echoMode(), QLineEdit::Normal);
    QCOMPARE(field(d, 1)->echoMode(), QLineEdit::Password);
    // The loaded password from allSetIni has six characters, so six asterisks also prove the field
    // was filled from the file.
    QCOMPARE(field(d, 1)->displayText(), QString(6, u'*'));

    // The background picture fills the whole dialog and has been loaded.
    QCOMPARE(image->geometry(), d.rect());
    QVERIFY(!image->pixmap().isNull());

    const QImage shot = d.grab().toImage();
    const auto colourAt = [&shot](QWidget *w) {
        // Samples 5 pixels in from the control's left edge at half its height, mapped into window
        // coordinates because the grab covers the whole dialog.
        return shot.pixelColor(w->mapTo(w->window(), QPoint(5, w->height() / 2)));
    };
    QCOMPARE(colourAt(browseButton), QColor(128, 255, 255));
    QCOMPARE(colourAt(returnButton), QColor(255, 224, 192));
    // Fusion shades the box's inner edge by a step or two; the field itself is white.
    QVERIFY(colourAt(minutes).lightness() >= 250);
    QCOMPARE(minutes->palette().color(QPalette::Base), QColor(Qt::white));
    // Saving the screenshot happens only when this variable is set; otherwise the test writes
    // nothing.
    const QString shots = qEnvironmentVariable("TOLLVANE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(shot.save(shots + QStringLiteral("/frpref.png")));

    // The same balloon look as the lock window's.
    LockWindowFixture lockWindow(allSetIni());
    // The lock window is loaded before its balloon is looked up, so its font and OK caption are
    // compared once loading has run.
    lockWindow.window.load();
    const Balloon &mine = *child<Balloon>(d, "Balloon");
    const Balloon &lock = *child<Balloon>(lockWindow.window, "Balloon");
    QCOMPARE(mine.font().pointSize(), 10);
    QCOMPARE(mine.font(), lock.font());
    QCOMPARE(mine.okCaption(), lock.okCaption());
}

// Hiding the box exposes what is drawn underneath it. Since the box sits at y 0, its height is the
// caption band. No dark pixel under it means the caption's blanks span the box; letters within 4
// to 25 pixels of each side mean the words come right up to it.
void tst_PreferencesDialog::minutesBoxCoversOnlyTheBlanks()
{
    PrefFixture f;
    QVERIFY(f.showActive());
    QGroupBox *frame = child<QGroupBox>(*f.dialog, "idleActionsFrame");
    QLineEdit *minutes = child<QLineEdit>(*f.dialog, "minutesField");
    const QRect box = minutes->geometry();
    minutes->hide();
    const QImage caption = frame->grab().toImage();
    const int band = box.height();
    QCOMPARE(darkPixels(caption, box.left(), box.right(), band), 0);
    // The caption goes on right and left of the box: "από" before it, "λεπτά" after it.
    QVERIFY(darkPixels(caption, box.left() - 25, box.left() - 4, band) > 0);
    QVERIFY(darkPixels(caption, box.right() + 4, box.right() + 25, band) > 0);
}

void tst_PreferencesDialog::load_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("checks");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("warning");

    // With no file, every checkbox is unchecked and the minutes show 2, the default the minutes
    // rows also fall back to.
    QTest::newRow("no file") << QByteArray() << "" << "" << "" << "000000" << "2" << "";
    // Blank and whitespace-only values give the same defaults as a missing file.
    QTest::newRow("keys blank")
        << QByteArray("[Plhktra]\nTimeToRestat=\nAltTab= \n[Prefer]\nCustUserName=\n")
        << "" << "" << "" << "000000" << "2" << "";
    QTest::newRow("all set") << allSetIni() << "boss" << "s3cret" << "/srv/pics/lab.jpg"
                             << "101101" << "5" << "";
    QTest::newRow("two-digit minutes shown whole") << allSetIni("10") << "boss" << "s3cret"
                                                   << "/srv/pics/lab.jpg" << "101101" << "10" << "";
    // The section is written "plhktra" in lower case, yet AltTab=1 still shows as the second
    // check, so the section is found regardless of case. "true" is not taken as checked and
    // produces the warning in the last column.
    QTest::newRow("TaskBarStart true") << QByteArray("[plhktra]\nTaskBarStart=true\nAltTab=1\n")
                                       << "" << "" << "" << "010000" << "2"
                                       << "TaskBarStart=\"true\"";
}

void tst_PreferencesDialog::load()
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
    // The boxes come from the file as it is when the dialog opens. (The lock window reads a
    // changed file again at every login check, so the credentials it compares are the file's.)
    TestSettings settings(ini);
    // The state before opening is taken first, so the comparisons below prove that opening the
    // dialog neither creates nor rewrites the file.
    const bool existed = QFile::exists(settings.path());
    const QByteArray before = settings.content();

    struct Opened
    {
        QString name, password, picture, checks, minutes;
        bool exists = false;
        QByteArray content;
    };
    std::optional<Opened> opened;
    QObject guard;
    // The callback runs while exec() below is running its loop. It records what the dialog shows,
    // then clicks the return button so exec() returns.
    whenDialogOpens<PreferencesDialog>(guard, [&](PreferencesDialog &dialog) {
        opened = Opened{field(dialog, 0)->text(),
                        field(dialog, 1)->text(),
                        field(dialog, 2)->text(),
                        checkStates(dialog),
                        child<QLineEdit>(dialog, "minutesField")->text(),
                        QFile::exists(settings.path()),
                        settings.content()};
        QTest::mouseClick(child<QPushButton>(dialog, "returnButton"), Qt::LeftButton);
    });
    PreferencesDialog dialog(settings.file());
    dialog.exec();

    // has_value proves the callback ran at all before exec() returned.
    QVERIFY(opened.has_value());
    QCOMPARE(opened->name, name);
    QCOMPARE(opened->password, password);
    QCOMPARE(opened->picture, picture);
    QCOMPARE(opened->checks, checks);
    QCOMPARE(opened->minutes, minutes);
    // Opening writes nothing.
    QCOMPARE(opened->exists, existed);
    QCOMPARE(opened->content, before);
}

void tst_PreferencesDialog::credentials_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: nothing stored, the balloon says why
    QTest::addColumn<QString>("balloon");

    // Surrounding blanks are trimmed before storing, for the password as well as the name.
    QTest::newRow("name with blanks") << 0 << "  chief  " << "chief" << "";
    QTest::newRow("Greek name") << 0 << "Διαχειριστής" << "Διαχειριστής" << "";
    QTest::newRow("password with blanks") << 1 << " n3w pass " << "n3w pass" << "";
    // A name of blanks only is empty after trimming, so it is refused with a balloon instead of
    // being stored.
    QTest::newRow("blank name") << 0 << "   " << "" << kNameEmpty;
    QTest::newRow("emptied password") << 1 << "" << "" << kPasswordEmpty;
}

void tst_PreferencesDialog::credentials()
{
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, balloon);

    PrefFixture f(allSetIni());
    QVERIFY(f.showActive());
    QLineEdit *box = field(*f.dialog, index);
    // The two keys differ in letter case and are written exactly as the file holds them.
    const char *key = index == 0 ? "CustUserName" : "custUserPass";
    const QString oldRaw = raw(f.settings, "Prefer", key);

    QVERIFY(focusBox(box));
    // The lock window keeps in memory what the dialog reports.
    QSignalSpy nameReported(f.dialog.get(), &PreferencesDialog::adminUserNameChanged);
    QSignalSpy passwordReported(f.dialog.get(), &PreferencesDialog::adminPasswordChanged);
    QSignalSpy &reported = index == 0 ? nameReported : passwordReported;
    QSignalSpy &other = index == 0 ? passwordReported : nameReported;
    // focusBox selected the whole text, so Delete empties the box before the new text is typed.
    QTest::keyClick(box, Qt::Key_Delete);
    typeText(box, typed);
    QCOMPARE(box->text(), typed);
    // Leaving the box with Tab is what stores it. The wait on the next field's focus makes sure
    // the leave has been handled before the file is checked.
    QTest::keyClick(box, Qt::Key_Tab);
    QTRY_VERIFY(field(*f.dialog, index + 1)->hasFocus());

    Balloon &shown = *child<Balloon>(*f.dialog, "Balloon");
    if (balloon.isEmpty()) {
        QVERIFY(!shown.isVisible());
        QCOMPARE(raw(f.settings, "Prefer", key), encryptText(stored));
        // The plain text must not appear anywhere in the file, only its enciphered form.
        QVERIFY(!f.settings.content().contains(stored.toUtf8()));
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.at(0).at(0).toString(), stored);
    } else {
        QVERIFY(shown.isVisible());
        QCOMPARE(shown.prompt(), balloon);
        QCOMPARE(shown.title(), QStringLiteral("Προσοχή"));
        QCOMPARE(shown.messageStyle(), 64);
        // It points at the box it is about: into it, or just below it when the window has
        // no title bar (the window's outer top edge counts in the placement).
        const QRect onScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
        const QPoint tip = shown.tipPosition();
        // The tip must fall strictly inside the box horizontally. Vertically it may be up to 30
        // pixels below the bottom, for the window without a title bar.
        QVERIFY2(tip.x() > onScreen.left() && tip.x() < onScreen.right(), qPrintable(QString::number(tip.x())));
        QVERIFY2(tip.y() > onScreen.top() && tip.y() < onScreen.bottom() + 30,
                 qPrintable(QString::number(tip.y())));
        QCOMPARE(raw(f.settings, "Prefer", key), oldRaw);
        QCOMPARE(reported.count(), 0);
    }
    QCOMPARE(other.count(), 0);
    // The box keeps what was typed.
    QCOMPARE(box->text(), typed);
}

void tst_PreferencesDialog::minutes_data()
{
    QTest::addColumn<QByteArray>("storedBefore");
    QTest::addColumn<QString>("typed"); // null: left as loaded
    QTest::addColumn<QString>("expected");

    // A letter or an emptied box stores 2, the same default as a missing value in load_data.
    QTest::newRow("letter") << QByteArray("5") << "x" << "2";
    QTest::newRow("digit") << QByteArray("5") << "7" << "7";
    QTest::newRow("emptied") << QByteArray("5") << "" << "2";
    // A null typed value leaves the box untouched; "" means emptied. Both rows with a stored 10
    // check that two digits survive.
    QTest::newRow("stored two digits, passed through") << QByteArray("10") << QString() << "10";
    QTest::newRow("stored two digits, replaced") << QByteArray("10") << "3" << "3";
}

void tst_PreferencesDialog::minutes()
{
    QFETCH(QByteArray, storedBefore);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    PrefFixture f(allSetIni(storedBefore));
    QVERIFY(f.showActive());
    QLineEdit *box = child<QLineEdit>(*f.dialog, "minutesField");
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    if (!typed.isNull()) {
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        typeText(box, typed);
        // No more than one character goes in by typing.
        typeText(box, QStringLiteral("9"));
        QCOMPARE(box->text(), typed.isEmpty() ? QStringLiteral("9") : typed);
        if (typed.isEmpty())
            QTest::keyClick(box, Qt::Key_Backspace);
    }
    // Return moves focus to optionCheck_4, the control after the minutes box in the tab order, and
    // the value is stored on the way.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(optionCheck(*f.dialog, 4)->hasFocus());
    QCOMPARE(box->text(), expected);
    QCOMPARE(raw(f.settings, "Plhktra", "TimeToRestat"), expected);
}

void tst_PreferencesDialog::keysAdvance_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Tab") << int(Qt::Key_Tab);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void tst_PreferencesDialog::keysAdvance()
{
    QFETCH(int, key);

    PrefFixture f(allSetIni());
    // The chooser is replaced by a counter, so Enter reaching the browse button can be shown not
    // to open it.
    int chooserCalls = 0;
    f.dialog->setPictureChooser([&chooserCalls](QWidget *, const QString &, const QString &,
                                                const QString &) {
        ++chooserCalls;
        return QString();
    });
    QVERIFY(f.showActive());
    // The focus order from the name box, ending back at field_0, so the order is checked as a full
    // cycle.
    const QStringList expected = {
        QStringLiteral("field_1"),       QStringLiteral("field_2"),       QStringLiteral("browseButton"),
        QStringLiteral("optionCheck_0"), QStringLiteral("optionCheck_1"), QStringLiteral("optionCheck_2"),
        QStringLiteral("optionCheck_3"), QStringLiteral("minutesField"),  QStringLiteral("optionCheck_4"),
        QStringLiteral("optionCheck_5"), QStringLiteral("returnButton"),  QStringLiteral("field_0")};
    // Spying on the name box's returnPressed shows that Enter is taken by the dialog as a move,
    // not passed on as a line-edit return.
    QSignalSpy returns(field(*f.dialog, 0), &QLineEdit::returnPressed);
    QVERIFY(focusBox(field(*f.dialog, 0)));
    const QString checksBefore = checkStates(*f.dialog);

    for (const QString &next : expected) {
        // Each key goes to whatever holds the focus now, so one wrong step fails at once, at that
        // step.
        QWidget *from = QApplication::focusWidget();
        QVERIFY(from != nullptr);
        QTest::keyClick(from, Qt::Key(key));
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), next);
    }
    // Enter pressed nothing on its way: no box ticked, no chooser, the dialog still open.
    QCOMPARE(checkStates(*f.dialog), checksBefore);
    QCOMPARE(chooserCalls, 0);
    QVERIFY(f.dialog->isVisible());
    QCOMPARE(returns.count(), 0);
}

void tst_PreferencesDialog::checkBoxes_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < PreferencesDialog::OptionCount; ++i)
        QTest::addRow("%d %s", i, kCheckKeys[i]) << i;
}

void tst_PreferencesDialog::checkBoxes()
{
    QFETCH(int, index);

    // A value the box cannot show stays in the file until that box is clicked.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TaskBarStart=\"true\"")));
    PrefFixture f("[Plhktra]\nTaskBarStart=true\n");
    QVERIFY(f.showActive());
    QStringList others;
    // Snapshots every key's raw value, "<missing>" or "true" included, so a click can be shown to
    // touch only its own key.
    for (int i = 0; i < PreferencesDialog::OptionCount; ++i)
        others << raw(f.settings, "Plhktra", kCheckKeys[i]);

    QCheckBox *box = optionCheck(*f.dialog, index);
    // Clicking at x 6, mid-height, lands on the indicator rather than the caption text.
    const QPoint indicator(6, box->height() / 2);
    // The box starts unchecked, so the first click stores "1" and the second "0". For
    // TaskBarStart, "true" is replaced only by that first click.
    for (const char *state : {"1", "0"}) {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator);
        QCOMPARE(raw(f.settings, "Plhktra", kCheckKeys[index]), QString::fromLatin1(state));
        for (int i = 0; i < PreferencesDialog::OptionCount; ++i) {
            if (i != index)
                QCOMPARE(raw(f.settings, "Plhktra", kCheckKeys[i]), others[i]);
        }
    }
}

void tst_PreferencesDialog::pictureChooser_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");

    // Cancelling stores the typed path. A blank answer counts as a cancel. An emptied box with a
    // cancel stores an empty path.
    QTest::newRow("cancelled: typed path stored") << "/home/lab/typed.jpg" << "" << "/home/lab/typed.jpg";
    QTest::newRow("blank answer counts as cancelled") << "/home/lab/typed.jpg" << "   " << "/home/lab/typed.jpg";
    QTest::newRow("chosen file") << "/home/lab/typed.jpg" << "/srv/εικόνες/νέα.jpg" << "/srv/εικόνες/νέα.jpg";
    QTest::newRow("cancelled over an emptied box") << "" << "" << "";
}

void tst_PreferencesDialog::pictureChooser()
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
    PreferencesDialog *dialog = f.dialog.get();
    dialog->setPictureChooser([&asked, &answer, dialog](QWidget *parent, const QString &title,
                                                        const QString &folder, const QString &filter) {
        // Records the arguments and the dialog's cursor shape at the moment of the call, so the
        // wait cursor can be shown to be on only while the chooser runs.
        asked = {parent, title, folder, filter, dialog->cursor().shape(), asked.calls + 1};
        return answer;
    });
    QVERIFY(f.showActive());

    QLineEdit *path = field(*dialog, 2);
    auto *browse = child<QPushButton>(*dialog, "browseButton");
    QSignalSpy reported(dialog, &PreferencesDialog::imagePathChanged);
    // Typing the path and leaving with Tab stores and reports nothing; only the browse button
    // does.
    QVERIFY(focusBox(path));
    QTest::keyClick(path, Qt::Key_Delete);
    typeText(path, typed);
    QTest::keyClick(path, Qt::Key_Tab);
    QTRY_VERIFY(browse->hasFocus());
    // Leaving the path box stores nothing.
    QCOMPARE(raw(f.settings, "Prefer", "Uesheikonas"), QStringLiteral("/srv/pics/lab.jpg"));
    QCOMPARE(reported.count(), 0);

    QTest::mouseClick(browse, Qt::LeftButton);
    // The count is checked straight after the click with no wait, so the chooser is called
    // synchronously from the click.
    QCOMPARE(asked.calls, 1);
    QCOMPARE(asked.parent, dialog);
    QCOMPARE(asked.title, QStringLiteral("Αρχείο εικόνας"));
    QCOMPARE(asked.filter, QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    // The folder offered comes from pictureFolder applied to the program's own directory.
    QCOMPARE(asked.folder, ::pictureFolder(QCoreApplication::applicationDirPath()));
    QCOMPARE(asked.cursor, Qt::WaitCursor);
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);

    QCOMPARE(path->text(), expected);
    // Reported for the lock window's memory.
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toString(), expected);
    // raw gives the fallback for an empty value as well. The check below shows on the file bytes
    // that the key is written, empty, not dropped.
    QCOMPARE(raw(f.settings, "Prefer", "Uesheikonas"),
             expected.isEmpty() ? QStringLiteral("<missing>") : expected);
    if (expected.isEmpty())
        QVERIFY(f.settings.content().contains("\nUesheikonas=\n"));
}

void tst_PreferencesDialog::pictureFolder_data()
{
    QTest::addColumn<QString>("ima"); // "dir", "file" or "" (none)
    QTest::addColumn<bool>("useIma");
    QTest::newRow("no ima") << "" << false;
    // The ima subfolder is offered only when it exists and is a directory; a plain file of that
    // name falls back to the program folder.
    QTest::newRow("ima folder") << "dir" << true;
    QTest::newRow("ima is a file") << "file" << false;
}

void tst_PreferencesDialog::pictureFolder()
{
    QFETCH(QString, ima);
    QFETCH(bool, useIma);

    QTemporaryDir program;
    const QString imaPath = program.filePath(QStringLiteral("ima"));
    if (ima == QLatin1String("dir"))
        QVERIFY(QDir().mkdir(imaPath));
    if (ima == QLatin1String("file")) {
        QFile file(imaPath);
        // Opening write-only creates an empty file named ima.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::pictureFolder(program.path()), useIma ? imaPath : program.path());
}

void tst_PreferencesDialog::qtFileDialog_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancel") << false;
    QTest::newRow("choose") << true;
}

void tst_PreferencesDialog::qtFileDialog()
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
    // choosePictureFile blocks until its dialog closes, so a timer parented to guard drives it
    // from inside that loop, every 5 ms, and is deleted with guard.
    auto *timer = new QTimer(&guard);
    timer->setInterval(5);
    connect(timer, &QTimer::timeout, timer, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // Polls until the modal widget is a visible QFileDialog; earlier ticks just return.
        if (dialog == nullptr || !dialog->isVisible())
            return;
        // Stopped first, so a later tick cannot act on the same dialog again.
        timer->stop();
        seen = dialog;
        seenFilters = dialog->nameFilters();
        seenFolder = dialog->directory().absolutePath();
        if (choose) {
            dialog->selectFile(picture);
            // QFileDialog's accept is protected. The call goes through QDialog's public accept and
            // is still virtual, so the file dialog's own accept runs and takes the selected file.
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
    });
    timer->start();

    const QString result = choosePictureFile(&owner, QStringLiteral("Αρχείο εικόνας"), folder.path(),
                                             QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    QVERIFY(seen != nullptr);
    QCOMPARE(seenFilters, QStringList{QStringLiteral("Αρχεία εικόνας (*.jpg)")});
    QCOMPARE(seenFolder, QDir(folder.path()).absolutePath());
    // A cancel returns an empty string; a choice returns the full selected path.
    QCOMPARE(result, choose ? picture : QString());
}

void tst_PreferencesDialog::loginOpensAndReturns_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Επιστροφή") << "click";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close request") << "close";
}

void tst_PreferencesDialog::loginOpensAndReturns()
{
    QFETCH(QString, way);

    LockWindowFixture f(allSetIni());
    auto *userName = child<QLineEdit>(f.window, "userNameField");
    auto *password = child<QLineEdit>(f.window, "passwordField");
    f.window.load();
    f.window.show();
    QApplication::setActiveWindow(&f.window);
    // The blanks around name and password still open the dialog, so the login check compares
    // trimmed values.
    userName->setText(QStringLiteral(" boss"));
    password->setText(QStringLiteral("s3cret "));

    QObject guard;
    QPointer<PreferencesDialog> opened;
    bool lockHiddenMeanwhile = false;
    bool modal = false;
    bool grabReleased = false;
    // The snapshot is taken while the dialog is open: lock window hidden, dialog modal, screen
    // hold released.
    whenDialogOpens<PreferencesDialog>(guard, [&](PreferencesDialog &dialog) {
        opened = &dialog;
        lockHiddenMeanwhile = !f.window.isVisible();
        modal = dialog.isModal();
        grabReleased = !f.screenHold.held;
        // A new administrator name, typed and left the way this row leaves.
        if (!focusBox(field(dialog, 0)))
            qWarning("the name box did not take the focus");
        typeText(field(dialog, 0), QStringLiteral("chief"));
        if (way == QLatin1String("click"))
            QTest::mouseClick(child<QPushButton>(dialog, "returnButton"), Qt::LeftButton);
        else if (way == QLatin1String("escape"))
            QTest::keyClick(field(dialog, 0), Qt::Key_Escape);
        else
            dialog.close();
    });
    // The whole open-and-return round trip runs inside this call, in the dialog's modal loop.
    f.window.onLoginClicked();
    QTRY_COMPARE(f.window.state(), LockWindow::State::Idle);

    // A null QPointer shows that the dialog was deleted, not just hidden.
    QTRY_VERIFY(opened.isNull()); // unloaded once it returned
    QVERIFY(lockHiddenMeanwhile);
    QVERIFY(modal);
    QVERIFY(grabReleased);
    QVERIFY(f.window.isVisible());
    QVERIFY(f.screenHold.held);
    // Coming back clears both login boxes and the message line.
    QVERIFY(userName->text().isEmpty());
    QVERIFY(password->text().isEmpty());
    QVERIFY(child<QLabel>(f.window, "messageLabel")->text().isEmpty());
    // The new name is stored whichever way out the row takes, Escape and close included.
    QCOMPARE(raw(f.settings, "Prefer", "CustUserName"), encryptText(QStringLiteral("chief")));

    // The new name opens the dialog at once, which shows it from the file.
    userName->setText(QStringLiteral("chief"));
    password->setText(QStringLiteral("s3cret"));
    QString shownName;
    whenDialogOpens<PreferencesDialog>(guard, [&](PreferencesDialog &dialog) {
        shownName = field(dialog, 0)->text();
        QTest::mouseClick(child<QPushButton>(dialog, "returnButton"), Qt::LeftButton);
    });
    f.window.onLoginClicked();
    QTRY_COMPARE(f.window.state(), LockWindow::State::Idle);
    QCOMPARE(shownName, QStringLiteral("chief"));
    QVERIFY(f.window.isVisible());
}

void tst_PreferencesDialog::changeNotStored_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("input"); // typed, or the chooser's answer for "chosen picture"
    QTest::addColumn<bool>("fileBroken"); // the settings path turned into a folder once loaded
    QTest::addColumn<QString>("balloon"); // empty: nothing lost, no balloon

    const QString cannotHold =
        QStringLiteral("Οι χαρακτήρες «%1» δεν αποθηκεύονται στο αρχείο ρυθμίσεων. Δεν άλλαξε τίποτα.");
    const QString passwordCannotHold = QStringLiteral(
        "Ο κωδικός έχει χαρακτήρες που δεν αποθηκεύονται στο αρχείο ρυθμίσεων. Δεν άλλαξε τίποτα.");
    const QString notWritten =
        QStringLiteral("Η αλλαγή δεν γράφτηκε στο αρχείο ρυθμίσεων %1. Δεν άλλαξε τίποτα.");

    // Characters the settings file cannot hold are refused. The password message names no
    // characters, unlike the name and picture ones.
    QTest::newRow("password with a-umlaut") << "password" << "päss" << false << passwordCannotHold;
    QTest::newRow("Cyrillic password") << "password" << "пароль" << false << passwordCannotHold;
    QTest::newRow("name with e-acute") << "name" << "café" << false << cannotHold.arg(QStringLiteral("é"));
    QTest::newRow("chosen picture café.jpg") << "chosen picture" << "/srv/café.jpg" << false
                                             << cannotHold.arg(QStringLiteral("é"));
    // A typed path is stored when the chooser is cancelled, so it is refused the same way as a
    // chosen one.
    QTest::newRow("typed picture café.jpg, chooser cancelled") << "typed picture" << "/srv/café.jpg"
                                                               << false << cannotHold.arg(QStringLiteral("é"));
    QTest::newRow("failed write: name") << "name" << "chief" << true << notWritten;
    QTest::newRow("failed write: password") << "password" << "n3w" << true << notWritten;
    QTest::newRow("failed write: picture") << "chosen picture" << "/srv/new.jpg" << true << notWritten;
    QTest::newRow("failed write: optionCheck box") << "optionCheck" << "" << true << notWritten;
    QTest::newRow("failed write: minutes") << "minutes" << "7" << true << notWritten;
    // The same write warning is expected as in the other broken-file rows, but the minutes keep
    // their stored value, so no balloon appears.
    QTest::newRow("failed write of the minutes as stored") << "minutes" << "5" << true << "";
}

void tst_PreferencesDialog::changeNotStored()
{
    QFETCH(QString, control);
    QFETCH(QString, input);
    QFETCH(bool, fileBroken);
    QFETCH(QString, balloon);

    PrefFixture f(allSetIni());
    PreferencesDialog &d = *f.dialog;
    // Only the "chosen picture" row gets an answer; every other row sees a cancel, an empty
    // string.
    d.setPictureChooser([&](QWidget *, const QString &, const QString &, const QString &) {
        return control == QLatin1String("chosen picture") ? input : QString();
    });
    QVERIFY(f.showActive());
    const QByteArray before = f.settings.content();
    // Values in memory before any change, checked again at the end to prove that a refused change
    // leaves memory untouched.
    const struct
    {
        const char *section, *key;
        QString value;
    } shown[] = {{"Prefer", "CustUserName", inMemory(f.settings, "Prefer", "CustUserName")},
                 {"Prefer", "custUserPass", inMemory(f.settings, "Prefer", "custUserPass")},
                 {"Prefer", "Uesheikonas", inMemory(f.settings, "Prefer", "Uesheikonas")},
                 {"Plhktra", "CtrlAltDel", inMemory(f.settings, "Plhktra", "CtrlAltDel")},
                 {"Plhktra", "TimeToRestat", inMemory(f.settings, "Plhktra", "TimeToRestat")}};
    if (fileBroken) {
        // Even root cannot write a file whose path is a folder.
        QVERIFY(QFile::remove(f.settings.path()));
        // Replacing the file with a folder of the same path makes every write fail while the
        // loaded values stay in memory.
        QVERIFY(QDir().mkdir(f.settings.path()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not writing .*it is not a regular file$")));
        if (!balloon.isEmpty())
            balloon = balloon.arg(f.settings.path());
    }
    QSignalSpy name(&d, &PreferencesDialog::adminUserNameChanged);
    QSignalSpy password(&d, &PreferencesDialog::adminPasswordChanged);
    QSignalSpy picture(&d, &PreferencesDialog::imagePathChanged);
    QSignalSpy returned(&d, &PreferencesDialog::returned);

    QWidget *at = nullptr;
    if (control == QLatin1String("name") || control == QLatin1String("password")) {
        QLineEdit *box = field(d, control == QLatin1String("name") ? 0 : 1);
        QVERIFY(focusBox(box));
        QTest::keyClick(box, Qt::Key_Delete);
        typeText(box, input);
        QCOMPARE(box->text(), input);
        QTest::keyClick(box, Qt::Key_Tab);
        at = box;
    } else if (control.endsWith(QLatin1String("picture"))) {
        at = field(d, 2);
        if (control == QLatin1String("typed picture")) {
            QVERIFY(focusBox(field(d, 2)));
            QTest::keyClick(field(d, 2), Qt::Key_Delete);
            typeText(field(d, 2), input);
        }
        // The browse button stores the typed or chosen path, as pictureChooser shows for a
        // cancelled chooser.
        QTest::mouseClick(child<QPushButton>(d, "browseButton"), Qt::LeftButton);
    } else if (control == QLatin1String("optionCheck")) {
        at = optionCheck(d, 0);
        // CtrlAltDel is stored as 1, so this click tries to store 0.
        QTest::mouseClick(optionCheck(d, 0), Qt::LeftButton, Qt::NoModifier, QPoint(6, optionCheck(d, 0)->height() / 2));
    } else {
        auto *minutes = child<QLineEdit>(d, "minutesField");
        minutes->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(minutes->hasFocus());
        minutes->selectAll();
        QTest::keyClick(minutes, Qt::Key_Delete);
        typeText(minutes, input);
        QTest::keyClick(minutes, Qt::Key_Return);
        // The offscreen platform activates the balloon: ask the dialog, not the application.
        QTRY_COMPARE(d.focusWidget(), optionCheck(d, 4));
        at = minutes;
    }

    Balloon &shownBalloon = *child<Balloon>(d, "Balloon");
    QCOMPARE(shownBalloon.isVisible(), !balloon.isEmpty());
    if (!balloon.isEmpty()) {
        QCOMPARE(shownBalloon.prompt(), balloon);
        QCOMPARE(shownBalloon.title(), QStringLiteral("Προσοχή"));
        // It points at the control, inside a frame too.
        const QRect onScreen(at->mapToGlobal(QPoint(0, 0)), at->size());
        // The tip must be within 40 pixels of the control. The box inside a frame is checked with
        // the same margin.
        QVERIFY2(onScreen.adjusted(-40, -40, 40, 40).contains(shownBalloon.tipPosition()),
                 qPrintable(QStringLiteral("tip at %1,%2").arg(shownBalloon.tipPosition().x()).arg(shownBalloon.tipPosition().y())));
    }
    // Nothing stored, not even as '?'; memory and the lock window keep the previous values;
    // the control shows the value still in force.
    if (!fileBroken)
        QCOMPARE(f.settings.content(), before);
    for (const auto &key : shown)
        QCOMPARE(inMemory(f.settings, key.section, key.key), key.value);
    // Boxes merely passed through report the values they already held.
    for (const QList<QVariant> &reported : name)
        QCOMPARE(reported.at(0).toString(), QStringLiteral("boss"));
    for (const QList<QVariant> &reported : password)
        QCOMPARE(reported.at(0).toString(), QStringLiteral("s3cret"));
    // The picture path is never reported, since every picture change in these rows is refused.
    QCOMPARE(picture.count(), 0);
    QCOMPARE(field(d, 0)->text(), QStringLiteral("boss"));
    QCOMPARE(field(d, 1)->text(), QStringLiteral("s3cret"));
    QCOMPARE(field(d, 2)->text(), QStringLiteral("/srv/pics/lab.jpg"));
    QCOMPARE(checkStates(d), QStringLiteral("101101"));
    QCOMPARE(child<QLineEdit>(d, "minutesField")->text(), QStringLiteral("5"));

    // The way back waits until the message has been seen.
    auto *back = child<QPushButton>(d, "returnButton");
    // While the balloon shows, the first click on the return button does nothing. Only after
    // BalloonOk dismisses it does a second click close the dialog and emit returned once.
    QTest::mouseClick(back, Qt::LeftButton);
    if (!balloon.isEmpty()) {
        QVERIFY(d.isVisible());
        QCOMPARE(returned.count(), 0);
        QTest::mouseClick(child<QPushButton>(shownBalloon, "BalloonOk"), Qt::LeftButton);
        QVERIFY(!shownBalloon.isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
    }
    QVERIFY(!d.isVisible());
    QCOMPARE(returned.count(), 1);
}

QTEST_MAIN(tst_PreferencesDialog)
#include "tst_preferencesdialog.moc"
