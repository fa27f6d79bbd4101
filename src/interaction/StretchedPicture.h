#pragma once

#include <QLabel>

// A picture stretched over the whole label, as QLabel's scaled contents draw it, but scaled
// as it is painted: QLabel keeps a scaled copy, a second full-screen image beside the window's
// own backing store (4 MB at 1280x800) for as long as the lock stands.
class StretchedPicture : public QLabel
{
    Q_OBJECT

public:
    explicit StretchedPicture(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
