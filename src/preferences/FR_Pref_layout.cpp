// The controls of the preferences dialog, placed in twips as designed.
#include "FR_Pref.h"

#include "interaction/Balloon.h"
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

// Regular for the dialog's own font, bold for the captions and both frames.
QFont arial12(bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    font.setBold(bold);
    return font;
}

// A rectangle in twips as laid out in the design; pixels() converts it through Twips when the
// control is placed.
struct Place
{
    int left;
    int top;
    int width;
    int height;
    QRect pixels() const { return Twips::toPixels(left, top, width, height); }
};

// A caption with its box below; a maxLength of 0 sets no limit, so the box keeps QLineEdit's own
// limit.
struct LabelledBox
{
    const char16_t *caption;
    Place label;
    Place box;
    int maxLength;
};

// clang-format off
const LabelledBox kBoxes[FR_Pref::TextCount] = {
    {u"Ονομα χρήστη", {300, 300, 1665, 285}, {300, 600, 3075, 390}, 20},
    {u"Κωδικός",      {3540, 300, 1005, 285}, {3540, 600, 2715, 390}, 20},
    {u"Εικόνα",       {300, 1080, 795, 285}, {300, 1380, 5955, 390}, 0},
};

// Coordinates count from the top-left of the frame the box sits in, not from the dialog.
struct CheckPlace
{
    const char16_t *caption;
    Place place; // inside its frame
};

const CheckPlace kChecks[FR_Pref::CheckCount] = {
    {u"CTRL+DEL+ALT",              {300, 600, 2715, 315}},
    {u"Alt+TAB",                   {300, 1155, 2715, 315}},
    {u"CTRL+ESC",                  {300, 1725, 2715, 315}},
    {u"TaskBar + Start",           {300, 2280, 2715, 315}},
    {u"Κλείσε όλα τα προγράμματα", {300, 600, 3675, 315}},
    {u"Κάνε επανεκκίνηση",         {300, 1155, 2715, 315}},
};
// clang-format on

const Place kFrame1{300, 2100, 5955, 2775};
// Only the width and height of kMinutes count: placeMinutesBox replaces its left, and its top of 0
// keeps the box on the title line of the second frame.
const Place kFrame2{240, 4980, 5955, 1635};
const Place kMinutes{4140, 0, 315, 390};
const Place kCommand2{6540, 1275, 1575, 555};
const Place kCommand1{6540, 5940, 1575, 555};

// The minutes box covers the blanks of this caption.
const QString kMinutesBefore = QStringLiteral("Οταν τελειώσει ο χρόνος μετά από");
// Nine blanks in the second frame's title leave the gap the minutes box is laid over.
const QString kMinutesBlanks = QString(9, u' ');
const QString kMinutesAfter = QStringLiteral("λεπτά ");

// Each button gets its own background colour; the thicker border on focus shows which button has
// the keyboard, since neither is a default button.
QString buttonStyle(const char *background)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid #7a7a7a;"
                          " border-radius: 3px; }"
                          "QPushButton:focus { border: 2px solid #303030; }"
                          "QPushButton:pressed { border-style: inset; }")
        .arg(QLatin1String(background));
}

} // namespace

void FR_Pref::buildControls()
{
    // Fixed size, so the twip positions of every control stay as designed.
    setFixedSize(Twips::toPixelsX(8400), Twips::toPixelsY(6900));
    setFont(arial12(false));

    m_image1 = new QLabel(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    m_image1->setScaledContents(true);
    // The picture is scaled to the label, which is later stretched over the whole dialog.
    m_image1->setPixmap(QPixmap(QStringLiteral(":/lockconsole/resources/background.jpg")));

    for (int i = 0; i < TextCount; ++i) {
        m_label1[i] = new QLabel(QString::fromUtf16(kBoxes[i].caption), this);
        m_label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
        m_label1[i]->setGeometry(kBoxes[i].label.pixels());
        m_label1[i]->setFont(arial12(true));
        m_label1[i]->setAutoFillBackground(true);

        m_text1[i] = new QLineEdit(this);
        m_text1[i]->setObjectName(QStringLiteral("Text1_%1").arg(i));
        m_text1[i]->setGeometry(kBoxes[i].box.pixels());
        // The picture path has a maxLength of 0, so it is left without a limit.
        if (kBoxes[i].maxLength > 0)
            m_text1[i]->setMaxLength(kBoxes[i].maxLength);
    }
    // The administrator password is never shown in the clear.
    m_text1[1]->setEchoMode(QLineEdit::Password);
    m_text1[1]->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    m_command2 = new QPushButton(QStringLiteral("Αναζήτηση"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    m_command2->setGeometry(kCommand2.pixels());
    m_command2->setStyleSheet(buttonStyle("#80FFFF"));

    m_frame1 = new QGroupBox(QStringLiteral("Απενεργοποίησε τα παρακάτω"), this);
    m_frame1->setObjectName(QStringLiteral("SSFrame1"));
    m_frame1->setGeometry(kFrame1.pixels());

    m_frame2 = new QGroupBox(kMinutesBefore + kMinutesBlanks + kMinutesAfter, this);
    m_frame2->setObjectName(QStringLiteral("SSFrame2"));
    m_frame2->setGeometry(kFrame2.pixels());

    for (QGroupBox *frame : {m_frame1, m_frame2}) {
        frame->setFont(arial12(true));
        frame->setAutoFillBackground(true);
    }

    for (int i = 0; i < CheckCount; ++i) {
        // The first four boxes go in the first frame and the last two in the second; each place
        // counts from its own frame.
        m_check[i] = new QCheckBox(QString::fromUtf16(kChecks[i].caption), i < 4 ? m_frame1 : m_frame2);
        m_check[i]->setObjectName(QStringLiteral("SSCheck1_%1").arg(i));
        m_check[i]->setGeometry(kChecks[i].place.pixels());
        // clicked is emitted only by the user, so setChecked in loadCheckBox does not write the
        // value back to the file.
        connect(m_check[i], &QCheckBox::clicked, this,
                [this, i](bool ticked) { SSCheck1_Click(i, ticked ? 1 : 0); });
    }

    m_text2 = new QLineEdit(m_frame2);
    m_text2->setObjectName(QStringLiteral("Text2"));
    m_text2->setFont(font());
    m_text2->setMaxLength(1);
    m_text2->setAlignment(Qt::AlignCenter);
    // This text and the one-character limit hold only until Form_Load puts in the stored value
    // through setMinutesText.
    m_text2->setText(QStringLiteral("2"));
    QPalette white = m_text2->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_text2->setPalette(white);
    // Edits can only bring a longer stored value down to the one-character limit.
    connect(m_text2, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_text2->setMaxLength(qMax(1, int(text.size()))); });
    // This must run after the frame fonts are set to bold, because the measurement uses the second
    // frame's font and title.
    placeMinutesBox();

    m_command1 = new QPushButton(QStringLiteral("Επιστροφή"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setGeometry(kCommand1.pixels());
    m_command1->setStyleSheet(buttonStyle("#FFE0C0"));

    // Enter moves on instead of pressing a default button.
    for (QPushButton *button : {m_command1, m_command2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_command1, &QPushButton::clicked, this, &FR_Pref::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &FR_Pref::Command2_Click);

    // The same list sets the tab order and chooses which controls get the event filter, so labels,
    // frames and the picture are never filtered.
    const QList<QWidget *> tabOrder = {m_text1[0], m_text1[1], m_text1[2], m_command2,
                                       m_check[0], m_check[1], m_check[2], m_check[3],
                                       m_text2,    m_check[4], m_check[5], m_command1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // Every key typed into a control reaches the dialog first (key preview).
    for (QWidget *control : tabOrder)
        control->installEventFilter(this);

    // The picture covers the whole dialog and is lowered behind everything; labels and frames fill
    // their own backgrounds, so they stay readable over it.
    m_image1->setGeometry(rect());
    m_image1->lower();
    m_balloon = new Balloon(this);
    m_text1[0]->setFocus();
}

void FR_Pref::placeMinutesBox()
{
    // The designed place assumes the designer's caption font; measuring the caption keeps
    // the box over the blanks whatever font this system substitutes for Arial.
    QStyleOptionGroupBox option;
    // The option is filled the way a group box paints itself, so that the style returns the same
    // rectangle for the title that it draws.
    option.initFrom(m_frame2);
    option.text = m_frame2->title();
    option.textAlignment = m_frame2->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    const QRect label = m_frame2->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                          QStyle::SC_GroupBoxLabel, m_frame2);
    const QFontMetrics metrics(m_frame2->font());
    // The blanks start where the text before them ends, measured from the left of the title.
    const int blanksLeft = label.left() + metrics.horizontalAdvance(kMinutesBefore);
    // The width of the blanks comes from the difference of two widths, so spacing between the text
    // and the blanks is included.
    const int blanksWidth = metrics.horizontalAdvance(kMinutesBefore + kMinutesBlanks)
        - metrics.horizontalAdvance(kMinutesBefore);
    QRect box = kMinutes.pixels();
    // The box is centred over the blanks; for example, with blanks 60 px wide and a box 21 px wide
    // it starts (60 − 21) / 2 = 19 px after blanksLeft.
    box.moveLeft(blanksLeft + (blanksWidth - box.width()) / 2);
    m_text2->setGeometry(box);
}
