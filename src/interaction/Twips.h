#pragma once

#include <QRect>

class QWidget;

// Window layouts are designed in twips (1/1440 inch): 15 twips per pixel at 96 DPI.
namespace Twips {

double perPixelX();
double perPixelY();
int toPixelsX(int twips);
int toPixelsY(int twips);
QRect toPixels(int left, int top, int width, int height);
// A widget's left/top edge relative to its container, in twips.
double left(const QWidget &widget);
double top(const QWidget &widget);

} // namespace Twips
