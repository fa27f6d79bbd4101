#pragma once

#include "settings/CodePage.h"

#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <utility>

namespace Fuzz {

// One settings file in a private temporary folder (set TMPDIR to a tmpfs for speed).
class IniScratch
{
public:
    IniScratch()
    {
        // Refused writes log a line each; millions of them would only slow the run.
        QLoggingCategory::setFilterRules(QStringLiteral("tollvane.*=false"));
    }

    QString path() const { return m_dir.filePath(QStringLiteral("fuzz.ini")); }

    void store(const QByteArray &content) const
    {
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the scratch settings file");
    }

    QByteArray load() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
};

using Probe = std::pair<QString, QString>; // section, key

// Section and key names a file seems to hold, as a reader would spell them, plus the names
// the program itself reads; at most maxProbes pairs, so that a run stays fast.
inline QList<Probe> probesOf(const QByteArray &content, qsizetype maxProbes)
{
    QList<QString> sections{QStringLiteral("Plhktra")};
    QList<QString> keys{QStringLiteral("TimeToRestat")};
    for (const QByteArray &line : content.split('\n')) {
        const qsizetype open = line.indexOf('[');
        const qsizetype close = line.indexOf(']', open + 1);
        if (open >= 0 && close > open && sections.size() < 4)
            sections.append(CodePage::decode(line.mid(open + 1, close - open - 1)).trimmed());
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && keys.size() < 4)
            keys.append(CodePage::decode(line.left(eq)).trimmed());
    }
    QList<Probe> probes;
    for (const QString &section : sections) {
        for (const QString &key : keys) {
            if (probes.size() < maxProbes)
                probes.append({section, key});
        }
    }
    return probes;
}

} // namespace Fuzz
