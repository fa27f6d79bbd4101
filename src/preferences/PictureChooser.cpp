#include "PictureChooser.h"

#include <QFileDialog>
#include <QFileInfo>

QString choosePictureFile(QWidget *parent, const QString &title, const QString &folder,
                          const QString &filter)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    // The one nested event loop left, and one the administrator sees the need for: the
    // preferences wait for the picture chosen. Nothing of the lock or of a session runs on it
    // (the lock window is hidden behind the preferences; sessions charge on their own thread).
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString pictureFolder(const QString &programFolder)
{
    const QString pictures = programFolder + QStringLiteral("/ima");
    return QFileInfo(pictures).isDir() ? pictures : programFolder;
}
