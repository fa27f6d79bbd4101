#include "TestSettings.h"

#include <QFile>

TestSettings::TestSettings(const QByteArray &content)
    : m_file(m_dir.filePath(QStringLiteral("tollvane.ini")))
{
    if (content.isNull())
        return;
    QFile file(m_file.path());
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QByteArray TestSettings::content() const
{
    QFile file(m_file.path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
