#include "PreferencesDialog.h"

#include "settings/CodePage.h"
#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "common/Logging.h"
#include "settings/SettingsKeys.h"
#include "interaction/Balloon.h"
#include "interaction/FieldAdvance.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

// Selects the whole text of any box this dialog has (none holds more).
constexpr int kSelectAllLength = 200;

const QString kDefaultMinutes = QStringLiteral("2");

// Why a change was not stored; the file and the program go on with the previous value.
const QString kCannotHold =
    QStringLiteral("Οι χαρακτήρες «%1» δεν αποθηκεύονται στο αρχείο ρυθμίσεων. Δεν άλλαξε τίποτα.");
// The password's characters are not shown, not even in a message.
const QString kPasswordCannotHold = QStringLiteral(
    "Ο κωδικός έχει χαρακτήρες που δεν αποθηκεύονται στο αρχείο ρυθμίσεων. Δεν άλλαξε τίποτα.");
const QString kNotWritten =
    QStringLiteral("Η αλλαγή δεν γράφτηκε στο αρχείο ρυθμίσεων %1. Δεν άλλαξε τίποτα.");
// A missing option shows cleared, TaskBarStart too, although the lockdown reads it as true.
const QString kCheckDefault = QStringLiteral("0");

// The settings behind the six check boxes, in box order.
const SettingKey *const kCheckKeys[PreferencesDialog::OptionCount] = {
    &Settings::CtrlAltDel,   &Settings::AltTab,           &Settings::CtrlEsc,
    &Settings::TaskBarStart, &Settings::CloseAllPrograms, &Settings::RestartComputer};

bool isNumber(const QString &text)
{
    try {
        Convert::toDouble(text);
        return true;
    } catch (const ConversionError &) {
        return false;
    }
}

// Moves between controls of the dialog; switching windows or opening a menu does not count.
bool leavesWithinDialog(const QEvent *event)
{
    const auto reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

PreferencesDialog::PreferencesDialog(IniFile &settings, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_settings(settings),
      m_chooser(&choosePictureFile)
{
    setObjectName(QStringLiteral("PreferencesDialog"));
    setWindowTitle(QStringLiteral("Ρύθμιση παραμέτρων συστήματος"));
    buildControls();
    auto *advance = new FieldAdvance(*this);
    for (QLineEdit *box : m_fields)
        advance->selectOnFocus(box, kSelectAllLength);
    load();
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::setPictureChooser(PictureChooser chooser)
{
    m_chooser = std::move(chooser);
}

void PreferencesDialog::load()
{
    // The lock window hides itself before it opens the dialog.
    applyStandardBalloonLook(*m_balloon);
    setCursor(Qt::ArrowCursor);
    // Shown from the file, not from memory: what the next start of the program would use.
    m_settings.reload();
    m_fields[0]->setText(Settings::read(m_settings, Settings::CustUserName));
    m_fields[1]->setText(Settings::read(m_settings, Settings::CustUserPass));
    m_fields[2]->setText(Settings::read(m_settings, Settings::Uesheikonas));
    m_backgroundImage->setGeometry(rect());
    for (int i = 0; i < 4; ++i)
        loadCheckBox(i);
    setMinutesText(Settings::read(m_settings, Settings::TimeToRestat));
    loadCheckBox(4);
    loadCheckBox(5);
}

void PreferencesDialog::loadCheckBox(int index)
{
    const SettingKey &key = *kCheckKeys[index];
    const QString stored = m_settings.readIniValue(key.sectionName(), key.keyName(), kCheckDefault);
    if (stored != QLatin1String("0") && stored != QLatin1String("1")) {
        // Left in the file as it is until the box is clicked.
        qCWarning(lcSettings).noquote() << "Ignoring" << key.keyName() + QStringLiteral("=\"") + stored
                + u'"' << "in the preferences dialog: the box shows it cleared";
    }
    m_optionChecks[index]->setChecked(stored == QLatin1String("1"));
}

void PreferencesDialog::setMinutesText(const QString &text)
{
    // Typing is limited to one character, but a longer stored value is shown whole so that
    // passing through the box does not cut it; the limit shrinks back as it is edited.
    m_minutesField->setMaxLength(qMax(1, int(text.size())));
    m_minutesField->setText(text);
}

void PreferencesDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The lock window was topmost; the dialog takes its place.
    raise();
    activateWindow();
}

void PreferencesDialog::storeField(int index)
{
    if (index == 2)
        return; // the picture path is stored by "Αναζήτηση" only
    const bool isName = index == 0;
    const QString value = Convert::trimBlanks(m_fields[index]->text());
    if (value.isEmpty()) {
        m_holdReturn = false;
        showBalloonMessage(*this, *m_fields[index], *m_backgroundImage, *m_balloon, 500, 600,
                           isName ? QStringLiteral("Το όνομα του χρήστη δεν μπορεί να είναι κενό")
                                  : QStringLiteral("O κωδικός δεν μπορεί να είναι κενός"));
        return;
    }
    const SettingKey &key = isName ? Settings::CustUserName : Settings::CustUserPass;
    if (!store(*m_fields[index], key, value)) {
        m_fields[index]->setText(Settings::read(m_settings, key));
        return;
    }
    if (isName)
        Q_EMIT adminUserNameChanged(value);
    else
        Q_EMIT adminPasswordChanged(value);
}

void PreferencesDialog::storeMinutes()
{
    if (!isNumber(m_minutesField->text()))
        setMinutesText(kDefaultMinutes);
    if (!store(*m_minutesField, Settings::TimeToRestat, m_minutesField->text()))
        setMinutesText(Settings::read(m_settings, Settings::TimeToRestat));
}

void PreferencesDialog::onOptionClicked(int index, int value)
{
    if (index < 0 || index >= OptionCount)
        return;
    // A box that could not be stored shows the state still in force again.
    if (!store(*m_optionChecks[index], *kCheckKeys[index], QString::number(value)))
        m_optionChecks[index]->setChecked(value == 0);
}

void PreferencesDialog::onBrowseClicked()
{
    setCursor(Qt::WaitCursor);
    const QString chosen = m_chooser(this, QStringLiteral("Αρχείο εικόνας"),
                                     pictureFolder(programFolder()),
                                     QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    if (!Convert::trimBlanks(chosen).isEmpty())
        m_fields[2]->setText(chosen);
    // Stored also after a cancel: a hand-typed path counts.
    const QString path = m_fields[2]->text();
    if (store(*m_fields[2], Settings::Uesheikonas, path))
        Q_EMIT imagePathChanged(path);
    else
        m_fields[2]->setText(Settings::read(m_settings, Settings::Uesheikonas));
    setCursor(Qt::ArrowCursor);
}

bool PreferencesDialog::store(QWidget &control, const SettingKey &key, const QString &value)
{
    const QString outside = CodePage::unstorable(value);
    if (!outside.isEmpty()) {
        showNotStored(control, &key == &Settings::CustUserPass ? kPasswordCannotHold
                                                                 : kCannotHold.arg(outside));
        return false;
    }
    if (Settings::write(m_settings, key, value))
        return true;
    // A value passed through unchanged is not lost by a failed write (the log says why).
    if (Settings::read(m_settings, key) == value)
        return true;
    showNotStored(control, kNotWritten.arg(m_settings.path()));
    return false;
}

void PreferencesDialog::showNotStored(QWidget &control, const QString &message)
{
    // Shown before the dialog may go, so that the administrator sees it.
    m_holdReturn = true;
    QWidget *container = control.parentWidget();
    if (container == this)
        showBalloonMessage(*this, control, *m_backgroundImage, *m_balloon, 500, 600, message);
    else
        showBalloonMessage(*this, *container, control, *m_balloon, 500, 600, message);
}

void PreferencesDialog::onReturnClicked()
{
    // A change that was not stored keeps the dialog open until its message is closed.
    if (m_holdReturn && m_balloon->isVisible())
        return;
    hide();
    Q_EMIT returned();
}

void PreferencesDialog::reject()
{
    // The box being edited is stored as if it had been left, then the dialog goes.
    QWidget *focused = focusWidget();
    if (focused == m_fields[0])
        storeField(0);
    else if (focused == m_fields[1])
        storeField(1);
    else if (focused == m_minutesField)
        storeMinutes();
    onReturnClicked();
}

bool PreferencesDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        if (!leavesWithinDialog(event))
            break;
        for (int i = 0; i < FieldCount; ++i) {
            if (watched == m_fields[i])
                storeField(i);
        }
        if (watched == m_minutesField)
            storeMinutes();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
