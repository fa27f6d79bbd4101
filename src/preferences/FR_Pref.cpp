#include "FR_Pref.h"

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
// A missing option shows cleared, TaskBarStart too, although the lockdown reads it as true.
const QString kCheckDefault = QStringLiteral("0");

// The settings behind the six check boxes, in box order.
const SettingKey *const kCheckKeys[FR_Pref::CheckCount] = {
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

FR_Pref::FR_Pref(const IniFile &settings, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), m_settings(settings),
      m_chooser(&ChoosePictureFile)
{
    setObjectName(QStringLiteral("FR_Pref"));
    setWindowTitle(QStringLiteral("Ρύθμιση παραμέτρων συστήματος"));
    buildControls();
    auto *advance = new FieldAdvance(*this);
    for (QLineEdit *box : m_text1)
        advance->selectOnFocus(box, kSelectAllLength);
    Form_Load();
}

FR_Pref::~FR_Pref() = default;

void FR_Pref::setPictureChooser(PictureChooser chooser)
{
    m_chooser = std::move(chooser);
}

void FR_Pref::Form_Load()
{
    // The lock window hides itself before it opens the dialog.
    ApplyStandardBalloonLook(*m_balloon);
    setCursor(Qt::ArrowCursor);
    // Shown from the file, not from memory: what the next start of the program would use.
    m_text1[0]->setText(Settings::read(m_settings, Settings::CustUserName));
    m_text1[1]->setText(Settings::read(m_settings, Settings::CustUserPass));
    m_text1[2]->setText(Settings::read(m_settings, Settings::Uesheikonas));
    m_image1->setGeometry(rect());
    for (int i = 0; i < 4; ++i)
        loadCheckBox(i);
    setMinutesText(Settings::read(m_settings, Settings::TimeToRestat));
    loadCheckBox(4);
    loadCheckBox(5);
}

void FR_Pref::loadCheckBox(int index)
{
    const SettingKey &key = *kCheckKeys[index];
    const QString stored = m_settings.ReadIniValue(key.sectionName(), key.keyName(), kCheckDefault);
    if (stored != QLatin1String("0") && stored != QLatin1String("1")) {
        // Left in the file as it is until the box is clicked.
        qCWarning(lcSettings).noquote() << "Ignoring" << key.keyName() + QStringLiteral("=\"") + stored
                + u'"' << "in the preferences dialog: the box shows it cleared";
    }
    m_check[index]->setChecked(stored == QLatin1String("1"));
}

void FR_Pref::setMinutesText(const QString &text)
{
    // Typing is limited to one character, but a longer stored value is shown whole so that
    // passing through the box does not cut it; the limit shrinks back as it is edited.
    m_text2->setMaxLength(qMax(1, int(text.size())));
    m_text2->setText(text);
}

void FR_Pref::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The lock window was topmost; the dialog takes its place.
    raise();
    activateWindow();
}

void FR_Pref::Text1_LostFocus(int index)
{
    if (index == 2)
        return; // the picture path is stored by "Αναζήτηση" only
    const bool isName = index == 0;
    const QString value = Convert::trimBlanks(m_text1[index]->text());
    if (value.isEmpty()) {
        ShowBalloonMessage(*this, *m_text1[index], *m_image1, *m_balloon, 500, 600,
                           isName ? QStringLiteral("Το όνομα του χρήστη δεν μπορεί να είναι κενό")
                                  : QStringLiteral("O κωδικός δεν μπορεί να είναι κενός"));
        return;
    }
    Settings::write(m_settings, isName ? Settings::CustUserName : Settings::CustUserPass, value);
    if (isName)
        Q_EMIT adminUserNameChanged(value);
    else
        Q_EMIT adminPasswordChanged(value);
}

void FR_Pref::Text2_LostFocus()
{
    if (!isNumber(m_text2->text()))
        setMinutesText(kDefaultMinutes);
    Settings::write(m_settings, Settings::TimeToRestat, m_text2->text());
}

void FR_Pref::SSCheck1_Click(int index, int value)
{
    if (index < 0 || index >= CheckCount)
        return;
    Settings::write(m_settings, *kCheckKeys[index], QString::number(value));
}

void FR_Pref::Command2_Click()
{
    setCursor(Qt::WaitCursor);
    const QString chosen = m_chooser(this, QStringLiteral("Αρχείο εικόνας"),
                                     PictureFolder(ProgramFolder()),
                                     QStringLiteral("Αρχεία εικόνας (*.jpg)"));
    if (!Convert::trimBlanks(chosen).isEmpty())
        m_text1[2]->setText(chosen);
    // Stored also after a cancel: a hand-typed path counts.
    const QString path = m_text1[2]->text();
    Settings::write(m_settings, Settings::Uesheikonas, path);
    Q_EMIT imagePathChanged(path);
    setCursor(Qt::ArrowCursor);
}

void FR_Pref::Command1_Click()
{
    hide();
    Q_EMIT returned();
}

void FR_Pref::reject()
{
    // The box being edited is stored as if it had been left, then the dialog goes.
    QWidget *focused = focusWidget();
    if (focused == m_text1[0])
        Text1_LostFocus(0);
    else if (focused == m_text1[1])
        Text1_LostFocus(1);
    else if (focused == m_text2)
        Text2_LostFocus();
    Command1_Click();
}

bool FR_Pref::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        if (!leavesWithinDialog(event))
            break;
        for (int i = 0; i < TextCount; ++i) {
            if (watched == m_text1[i])
                Text1_LostFocus(i);
        }
        if (watched == m_text2)
            Text2_LostFocus();
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}
