#include "StretchedPicture.h"

#include <QPainter>
#include <QPaintEvent>

StretchedPicture::StretchedPicture(QWidget *parent) : QLabel(parent) {}

void StretchedPicture::paintEvent(QPaintEvent *event)
{
    const QPixmap picture = pixmap();
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    // Only the part asked for is scaled: the painter clips to the event's region.
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), picture);
}
