#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

class QLabel;
class QPushButton;

// A message balloon that points at a screen position: information icon, title, text and
// one OK button. A frameless tool window, never a popup: closing a popup would make Qt
// release the lock window's keyboard grab.
class Balloon : public QWidget
{
    Q_OBJECT

public:
    static constexpr int StyleInformation = 64; // information icon, OK button only

    explicit Balloon(QWidget *owner = nullptr);

    // The eight appearance settings, given in this order when a window loads.
    void setFontSize(int pointSize);
    void setBackColor(qint32 vbColor);
    void setForeColor(qint32 vbColor);
    void setTitleColor(qint32 vbColor);
    void setBorderColor(qint32 vbColor);
    void setMaxTextWidth(qint32 pixels);
    void setButtonCaptions(const QString &captions); // "OK;Cancel;Abort;Retry;Ignore;Yes;No"
    void setCloseOnClick(bool on);

    // Screen position in pixels the next balloon points at; kept unrounded.
    void setManualPosition(double x, double y);
    // Shows the message; returns at once, the balloon stays until OK (or a click, if set).
    void showMessage(const QString &prompt, int style, const QString &title);

    QPointF manualPosition() const { return m_position; }
    QString prompt() const;
    QString title() const;
    QString okCaption() const;
    int messageStyle() const { return m_style; }
    QPoint tipPosition() const; // the screen pixel the pointer's tip touches

    // The colour of a value stored as &H00BBGGRR.
    static QColor fromVbColor(qint32 vbColor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPainterPath outline() const;

    QColor m_back;
    QColor m_border;
    QPointF m_position;
    int m_style = 0;
    bool m_closeOnClick = false;
    QStringList m_captions;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_text;
    QPushButton *m_ok;
};

// Points the balloon at the second control inside the first, inside the window, plus the
// offsets (all in twips), converted to screen pixels without rounding, and shows the message.
void showBalloonMessage(QWidget &window, QWidget &firstControl, QWidget &secondControl,
                        Balloon &balloon, qint16 offsetX, qint16 offsetY, const QString &message);

// The same arithmetic, for callers that know the twips: (sum of lefts + offset) / twips per pixel.
QPointF balloonPoint(double windowLeft, double firstLeft, double secondLeft, double offsetX,
                     double windowTop, double firstTop, double secondTop, double offsetY,
                     double twipsPerPixelX, double twipsPerPixelY);

// Gives a balloon the load settings both windows use.
void applyStandardBalloonLook(Balloon &balloon);
