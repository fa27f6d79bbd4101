#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks for one existing picture file: its full path, or an empty text when cancelled.
using PictureChooser = std::function<QString(QWidget *parent, const QString &title,
                                             const QString &folder, const QString &filter)>;

// Qt's own file-open dialog, never the desktop's: a separate program's dialog could not
// be kept above the topmost preferences dialog.
QString choosePictureFile(QWidget *parent, const QString &title, const QString &folder,
                          const QString &filter);

// Where the chooser starts: the "ima" folder beside the program when it exists, else the
// program's folder itself.
QString pictureFolder(const QString &programFolder);
