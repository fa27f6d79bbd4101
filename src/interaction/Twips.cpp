/*
 * Converts between twips, at 1440 to the inch, and pixels, using the primary screen's logical DPI
 * as read at each call.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace {

constexpr double kTwipsPerInch = 1440.0;

double dpi(bool horizontal)
{
    // Without a screen, or with a DPI of zero or less, 96 is used, at which one pixel is 15 twips.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 96.0;
    const double value = horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return value > 0 ? value : 96.0;
}

} // namespace

namespace Twips {

double perPixelX()
{
    return kTwipsPerInch / dpi(true);
}

double perPixelY()
{
    return kTwipsPerInch / dpi(false);
}

int toPixelsX(int twips)
{
    // Divides before rounding, so 1440 twips at 96 DPI give 96 pixels.
    return static_cast<int>(std::lround(twips / perPixelX()));
}

int toPixelsY(int twips)
{
    return static_cast<int>(std::lround(twips / perPixelY()));
}

QRect toPixels(int left, int top, int width, int height)
{
    return QRect(toPixelsX(left), toPixelsY(top), toPixelsX(width), toPixelsY(height));
}

double left(const QWidget &widget)
{
    // A window counts from its frame's corner, so its title bar is included, while a child uses
    // its position within its parent.
    const int x = widget.isWindow() ? widget.frameGeometry().x() : widget.x();
    return x * perPixelX();
}

double top(const QWidget &widget)
{
    const int y = widget.isWindow() ? widget.frameGeometry().y() : widget.y();
    return y * perPixelY();
}

} // namespace Twips
