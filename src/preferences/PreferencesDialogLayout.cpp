// The controls of the preferences dialog, placed in twips as designed.
#include "PreferencesDialog.h"

#include "interaction/Balloon.h"
#include "interaction/StretchedPicture.h"
#include "interaction/Twips.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace {

// Returns 12-point Arial, bold on request; the dialog takes the regular face, while labels and
// frame captions take the bold one.
QFont arial12(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    font.setBold(bold);
    return font;
}

// A rectangle kept in the designed twips; it becomes pixels only through pixels(), so every place
// table below stays in twips.
struct Place
{
    int left;
    int top;
    int width;
    int height;
    QRect pixels() const { return Twips::toPixels(left, top, width, height); }
};

// One caption and its edit box; a maxLength of 0 leaves the box at QLineEdit's own limit, because
// the builder calls setMaxLength only for positive values.
struct LabelledBox
{
    const char16_t *caption;
    Place label;
    Place box;
    int maxLength;
};

// clang-format off
const LabelledBox kBoxes[PreferencesDialog::FieldCount] = {
    {u"Ονομα χρήστη", {300, 300, 1665, 285}, {300, 600, 3075, 390}, 20},
    {u"Κωδικός",      {3540, 300, 1005, 285}, {3540, 600, 2715, 390}, 20},
    {u"Εικόνα",       {300, 1080, 795, 285}, {300, 1380, 5955, 390}, 0},
};

// The place is relative to the frame that owns the check box, since each check box is made as a
// child of its group box.
struct CheckPlace
{
    const char16_t *caption;
    Place place; // inside its frame
};

// The order is binding: indexes 0 to 3 go into the blocked-keys frame and 4 to 5 into the
// idle-actions frame, and each index is what onOptionClicked receives.
const CheckPlace kChecks[PreferencesDialog::OptionCount] = {
    {u"CTRL+DEL+ALT",              {300, 600, 2715, 315}},
    {u"Alt+TAB",                   {300, 1155, 2715, 315}},
    {u"CTRL+ESC",                  {300, 1725, 2715, 315}},
    {u"TaskBar + Start",           {300, 2280, 2715, 315}},
    {u"Κλείσε όλα τα προγράμματα", {300, 600, 3675, 315}},
    {u"Κάνε επανεκκίνηση",         {300, 1155, 2715, 315}},
};
// clang-format on

const Place kBlockedKeysFrame{300, 2100, 5955, 2775};
const Place kIdleActionsFrame{240, 4980, 5955, 1635};
// Only the width, height and top are used; placeMinutesBox replaces the left edge with one
// measured from the caption.
const Place kMinutes{4140, 0, 315, 390};
const Place kBrowseButton{6540, 1275, 1575, 555};
const Place kReturnButton{6540, 5940, 1575, 555};

// The minutes box covers the blanks of this caption.
const QString kMinutesBefore = QStringLiteral("Οταν τελειώσει ο χρόνος μετά από");
// These nine blanks make the gap in the frame caption that the minutes box sits over.
const QString kMinutesBlanks = QString(9, u' ');
const QString kMinutesAfter = QStringLiteral("λεπτά ");

// The colour text fills %1; the focus rule gives a thicker border, so keyboard focus still shows
// on the styled buttons.
QString buttonStyle(const char *background)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid #7a7a7a;"
                          " border-radius: 3px; }"
                          "QPushButton:focus { border: 2px solid #303030; }"
                          "QPushButton:pressed { border-style: inset; }")
        .arg(QLatin1String(background));
}

} // namespace

void PreferencesDialog::buildControls()
{
    // The size is fixed, so the twip places below keep their designed positions.
    setFixedSize(Twips::toPixelsX(8400), Twips::toPixelsY(6900));
    setFont(arial12(false));

    m_backgroundImage = new StretchedPicture(this);
    m_backgroundImage->setObjectName(QStringLiteral("backgroundImage"));
    m_backgroundImage->setPixmap(QPixmap(QStringLiteral(":/lockconsole/resources/background.jpg")));

    for (int i = 0; i < FieldCount; ++i) {
        m_fieldLabels[i] = new QLabel(QString::fromUtf16(kBoxes[i].caption), this);
        m_fieldLabels[i]->setObjectName(QStringLiteral("fieldLabel_%1").arg(i));
        m_fieldLabels[i]->setGeometry(kBoxes[i].label.pixels());
        m_fieldLabels[i]->setFont(arial12(true));
        // The label paints its own background instead of letting the stretched picture show
        // through behind the caption.
        m_fieldLabels[i]->setAutoFillBackground(true);

        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setObjectName(QStringLiteral("field_%1").arg(i));
        m_fields[i]->setGeometry(kBoxes[i].box.pixels());
        if (kBoxes[i].maxLength > 0)
            m_fields[i]->setMaxLength(kBoxes[i].maxLength);
    }
    // The administrator password is never shown in the clear.
    m_fields[1]->setEchoMode(QLineEdit::Password);
    // This style sheet sets the character drawn in place of each password letter.
    m_fields[1]->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    m_browseButton = new QPushButton(QStringLiteral("Αναζήτηση"), this);
    m_browseButton->setObjectName(QStringLiteral("browseButton"));
    m_browseButton->setGeometry(kBrowseButton.pixels());
    m_browseButton->setStyleSheet(buttonStyle("#80FFFF"));

    m_blockedKeysFrame = new QGroupBox(QStringLiteral("Απενεργοποίησε τα παρακάτω"), this);
    m_blockedKeysFrame->setObjectName(QStringLiteral("blockedKeysFrame"));
    m_blockedKeysFrame->setGeometry(kBlockedKeysFrame.pixels());

    // placeMinutesBox measures this title and expects it to begin with exactly kMinutesBefore,
    // followed by the blanks.
    m_idleActionsFrame = new QGroupBox(kMinutesBefore + kMinutesBlanks + kMinutesAfter, this);
    m_idleActionsFrame->setObjectName(QStringLiteral("idleActionsFrame"));
    m_idleActionsFrame->setGeometry(kIdleActionsFrame.pixels());

    for (QGroupBox *frame : {m_blockedKeysFrame, m_idleActionsFrame}) {
        frame->setFont(arial12(true));
        frame->setAutoFillBackground(true);
    }

    for (int i = 0; i < OptionCount; ++i) {
        QGroupBox *frame = i < 4 ? m_blockedKeysFrame : m_idleActionsFrame;
        m_optionChecks[i] = new QCheckBox(QString::fromUtf16(kChecks[i].caption), frame);
        m_optionChecks[i]->setObjectName(QStringLiteral("optionCheck_%1").arg(i));
        m_optionChecks[i]->setGeometry(kChecks[i].place.pixels());
        // The connection uses clicked rather than toggled: setChecked during load never emits
        // clicked, so only the user's clicks reach onOptionClicked.
        connect(m_optionChecks[i], &QCheckBox::clicked, this,
                [this, i](bool ticked) { onOptionClicked(i, ticked ? 1 : 0); });
    }

    // As a child of the frame, the box is placed in the frame's coordinates, the same ones the
    // style uses for the caption rectangle.
    m_minutesField = new QLineEdit(m_idleActionsFrame);
    m_minutesField->setObjectName(QStringLiteral("minutesField"));
    // The box takes the dialog's regular font; without this it would inherit the bold font set on
    // its frame.
    m_minutesField->setFont(font());
    m_minutesField->setMaxLength(1);
    m_minutesField->setAlignment(Qt::AlignCenter);
    m_minutesField->setText(QStringLiteral("2"));
    QPalette white = m_minutesField->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_minutesField->setPalette(white);
    // Edits can only bring a longer stored value down to the one-character limit.
    connect(m_minutesField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_minutesField->setMaxLength(qMax(1, int(text.size()))); });
    // This call must follow the frame's bold font and title, because it measures both.
    placeMinutesBox();

    m_returnButton = new QPushButton(QStringLiteral("Επιστροφή"), this);
    m_returnButton->setObjectName(QStringLiteral("returnButton"));
    m_returnButton->setGeometry(kReturnButton.pixels());
    m_returnButton->setStyleSheet(buttonStyle("#FFE0C0"));

    // Enter moves on instead of pressing a default button.
    for (QPushButton *button : {m_returnButton, m_browseButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_returnButton, &QPushButton::clicked, this, &PreferencesDialog::onReturnClicked);
    connect(m_browseButton, &QPushButton::clicked, this, &PreferencesDialog::onBrowseClicked);

    // The minutes box comes between the blocked-key checks and the idle checks, because it sits in
    // the caption above the idle checks; the same list also chooses which controls get the event
    // filter.
    const QList<QWidget *> tabOrder = {m_fields[0],       m_fields[1],       m_fields[2],       m_browseButton,
                                       m_optionChecks[0], m_optionChecks[1], m_optionChecks[2], m_optionChecks[3],
                                       m_minutesField,    m_optionChecks[4], m_optionChecks[5], m_returnButton};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Every key typed into a control reaches the dialog first (key preview).
    for (QWidget *control : tabOrder)
        control->installEventFilter(this);

    // The picture is sized after setFixedSize, so rect() already covers the whole dialog.
    m_backgroundImage->setGeometry(rect());
    // The picture goes to the bottom of the stacking order, so every other control paints above
    // it.
    m_backgroundImage->lower();
    // Created last among the siblings, the balloon stacks above every control.
    m_balloon = new Balloon(this);
    m_fields[0]->setFocus();
}

void PreferencesDialog::placeMinutesBox()
{
    // The designed place assumes the designer's caption font; measuring the caption keeps
    // the box over the blanks whatever font this system substitutes for Arial.
    QStyleOptionGroupBox option;
    // The option is filled from the frame's own title, alignment and font, so the style returns
    // the rectangle where it draws the caption.
    option.initFrom(m_idleActionsFrame);
    option.text = m_idleActionsFrame->title();
    option.textAlignment = m_idleActionsFrame->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    const QRect label = m_idleActionsFrame->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                                    QStyle::SC_GroupBoxLabel, m_idleActionsFrame);
    const QFontMetrics metrics(m_idleActionsFrame->font());
    const int blanksLeft = label.left() + metrics.horizontalAdvance(kMinutesBefore);
    // Measuring the difference of two advances, instead of the blanks alone, keeps the spacing
    // where the text joins the blanks.
    const int blanksWidth = metrics.horizontalAdvance(kMinutesBefore + kMinutesBlanks)
        - metrics.horizontalAdvance(kMinutesBefore);
    QRect box = kMinutes.pixels();
    // The box is centred over the gap. For a 60-pixel gap and a 21-pixel box the left edge is
    // blanksLeft + 19; a box wider than the gap gets a negative offset and spreads past both
    // sides.
    box.moveLeft(blanksLeft + (blanksWidth - box.width()) / 2);
    m_minutesField->setGeometry(box);
}
