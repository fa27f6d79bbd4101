#include "PictureChooser.h"

#include <QFileDialog>
#include <QFileInfo>

QString ChoosePictureFile(QWidget *parent, const QString &title, const QString &folder,
                          const QString &filter)
{
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString PictureFolder(const QString &programFolder)
{
    const QString pictures = programFolder + QStringLiteral("/ima");
    return QFileInfo(pictures).isDir() ? pictures : programFolder;
}
