/*
 * Draws a frameless, always-on-top balloon whose shape, a rounded body with a pointer on its top
 * edge, comes from one outline that paintEvent fills and resizeEvent uses as the mask. The setters
 * take colours in the BGR integer form and store them in fields or label palettes that the next
 * paint uses. showMessage fills the labels, sizes the widget to them and moves it so the pointer's
 * tip lands on the position set beforehand. The free functions compute that position from twips
 * and apply the shared look.
 */
#include "Balloon.h"

#include "Twips.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {
// The pointer fills the top kPointerHeight pixels, which the layout's top margin keeps clear of
// content.
constexpr int kPointerHeight = 16;
constexpr int kPointerInset = 24; // the tip's distance from the balloon's left edge
constexpr int kRadius = 8;

QString withoutAccessMarks(QString caption)
{
    return caption.remove(u'&');
}
} // namespace

Balloon::Balloon(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                         | Qt::X11BypassWindowManagerHint),
      m_back(Qt::yellow), m_border(Qt::black), m_icon(new QLabel(this)),
      m_title(new QLabel(this)), m_text(new QLabel(this)), m_ok(new QPushButton(this))
{
    // Showing the balloon leaves the focus with the window beneath it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("Balloon"));
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_text->setWordWrap(true);
    m_ok->setText(QStringLiteral("Ok"));
    m_ok->setObjectName(QStringLiteral("BalloonOk"));
    // OK only hides the balloon; the next showMessage shows it again.
    connect(m_ok, &QPushButton::clicked, this, &QWidget::hide);

    auto *header = new QHBoxLayout;
    header->addWidget(m_icon);
    header->addWidget(m_title, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    auto *layout = new QVBoxLayout(this);
    // The top margin is the pointer's height plus 10, so the labels start below the pointer,
    // inside the rounded body.
    layout->setContentsMargins(12, kPointerHeight + 10, 12, 10);
    layout->addLayout(header);
    layout->addWidget(m_text);
    layout->addLayout(buttons);
}

QColor Balloon::fromVbColor(qint32 vbColor)
{
    const auto value = static_cast<quint32>(vbColor);
    // The low byte is red, the next byte green and the next blue, and the high byte is ignored;
    // for example 0x00102030 gives red 0x30, green 0x20, blue 0x10.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

void Balloon::setFontSize(int pointSize)
{
    QFont f = font();
    f.setPointSize(pointSize);
    setFont(f);
    // The title also gets the size set directly, keeping the bold weight it was given in the
    // constructor.
    QFont titleFont = m_title->font();
    titleFont.setPointSize(pointSize);
    m_title->setFont(titleFont);
}

void Balloon::setBackColor(qint32 vbColor)
{
    m_back = fromVbColor(vbColor);
}

void Balloon::setForeColor(qint32 vbColor)
{
    QPalette p = m_text->palette();
    p.setColor(QPalette::WindowText, fromVbColor(vbColor));
    m_text->setPalette(p);
}

void Balloon::setTitleColor(qint32 vbColor)
{
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, fromVbColor(vbColor));
    m_title->setPalette(p);
}

void Balloon::setBorderColor(qint32 vbColor)
{
    m_border = fromVbColor(vbColor);
}

void Balloon::setMaxTextWidth(qint32 pixels)
{
    m_text->setMaximumWidth(pixels);
    // The minimum width is half the maximum, so for 300 a message wraps within a width between 150
    // and 300 pixels.
    m_text->setMinimumWidth(pixels / 2);
}

void Balloon::setButtonCaptions(const QString &captions)
{
    // Only the first caption labels the one button, and an empty first caption leaves the current
    // text.
    m_captions = captions.split(u';');
    if (!m_captions.isEmpty() && !m_captions.first().isEmpty())
        m_ok->setText(m_captions.first());
}

void Balloon::setCloseOnClick(bool on)
{
    m_closeOnClick = on;
}

void Balloon::setManualPosition(double x, double y)
{
    m_position = QPointF(x, y);
}

QString Balloon::prompt() const
{
    return m_text->text();
}

QString Balloon::title() const
{
    return m_title->text();
}

QString Balloon::okCaption() const
{
    // Ampersands that mark the access key are dropped, so a caption of &Ok reads Ok.
    return withoutAccessMarks(m_ok->text());
}

QPoint Balloon::tipPosition() const
{
    // Rounding happens only here, where a pixel is needed, while the stored position keeps its
    // fraction.
    return QPoint(static_cast<int>(std::lround(m_position.x())),
                  static_cast<int>(std::lround(m_position.y())));
}

void Balloon::showMessage(const QString &prompt, int style, const QString &title)
{
    m_style = style;
    // Loaded at the first message, not at start-up: the lock must not wait for it.
    if (m_icon->pixmap().isNull())
        m_icon->setPixmap(this->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    // The icon shows only when the style has the information bit; the pixmap stays loaded either
    // way.
    m_icon->setVisible((style & StyleInformation) != 0);
    m_text->setText(prompt);
    m_title->setText(title);
    // Resizing first fits the body to the new text. The move does not depend on the size, since
    // the tip sits at a fixed inset from the left.
    adjustSize();
    // The tip is kPointerInset pixels right of the top-left corner, so a tip at (500, 300) puts
    // the window at (476, 300).
    move(tipPosition() - QPoint(kPointerInset, 0));
    show();
    raise();
}

QPainterPath Balloon::outline() const
{
    // The body starts below the pointer, and the half-pixel insets keep the stroked edge inside
    // the widget.
    const QRectF body = QRectF(rect()).adjusted(0.5, kPointerHeight + 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath pointer;
    // The triangle runs from the tip at (24, 0.5) to the body's top edge between x 34 and 50, one
    // pixel into the body so that the union leaves no seam.
    pointer.moveTo(kPointerInset, 0.5);
    pointer.lineTo(kPointerInset + 10, body.top() + 1);
    pointer.lineTo(kPointerInset + 26, body.top() + 1);
    pointer.closeSubpath();
    return path.united(pointer);
}

void Balloon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A shape mask rather than a translucent window: X servers without a compositor would
    // paint the corners black.
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
}

void Balloon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    painter.setPen(QPen(m_border, 1.5));
    painter.setBrush(m_back);
    painter.drawPath(path);
}

void Balloon::mousePressEvent(QMouseEvent *event)
{
    // Hides before passing the press on, so when close-on-click is set a press on the balloon
    // closes it.
    if (m_closeOnClick)
        hide();
    QWidget::mousePressEvent(event);
}

QPointF balloonPoint(double windowLeft, double firstLeft, double secondLeft, double offsetX,
                     double windowTop, double firstTop, double secondTop, double offsetY,
                     double twipsPerPixelX, double twipsPerPixelY)
{
    // Sums before dividing, so nothing is rounded before tipPosition; for example lefts of 1440,
    // 720 and 0 with offset 0 at 15 twips per pixel give 144 pixels.
    return QPointF((windowLeft + firstLeft + secondLeft + offsetX) / twipsPerPixelX,
                   (windowTop + firstTop + secondTop + offsetY) / twipsPerPixelY);
}

void showBalloonMessage(QWidget &window, QWidget &firstControl, QWidget &secondControl,
                        Balloon &balloon, qint16 offsetX, qint16 offsetY, const QString &message)
{
    // Each left and top is a widget's pixel position times twips per pixel, so the control
    // positions, relative to their parents, add onto the window's frame position.
    const QPointF at = balloonPoint(Twips::left(window), Twips::left(firstControl),
                                    Twips::left(secondControl), offsetX, Twips::top(window),
                                    Twips::top(firstControl), Twips::top(secondControl), offsetY,
                                    Twips::perPixelX(), Twips::perPixelY());
    balloon.setManualPosition(at.x(), at.y());
    // Always the information style, so the icon shows and OK is the only button.
    balloon.showMessage(message, Balloon::StyleInformation, QStringLiteral("Προσοχή"));
}

void applyStandardBalloonLook(Balloon &balloon)
{
    // The colours are BGR integers as fromVbColor reads them, and only the first caption in the
    // list labels the button.
    balloon.setFontSize(10);
    balloon.setBackColor(11861703);
    balloon.setForeColor(0);
    balloon.setTitleColor(255);
    balloon.setBorderColor(6324367);
    balloon.setMaxTextWidth(300);
    balloon.setButtonCaptions(QStringLiteral("&Ok;&Άκυρο;&Abort;&Retry;&Ignore;&Ναι;&Όχι"));
    balloon.setCloseOnClick(false);
}
