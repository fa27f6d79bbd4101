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

// The first two section and key names a file seems to hold, as a reader would spell them,
// filled up with names the program reads: four pairs, so that a run stays fast.
inline QList<Probe> probesOf(const QByteArray &content)
{
    QList<QString> sections;
    QList<QString> keys;
    for (const QByteArray &line : content.split('\n')) {
        const qsizetype open = line.indexOf('[');
        const qsizetype close = line.indexOf(']', open + 1);
        if (open >= 0 && close > open && sections.size() < 2)
            sections.append(CodePage::decode(line.mid(open + 1, close - open - 1)).trimmed());
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && keys.size() < 2)
            keys.append(CodePage::decode(line.left(eq)).trimmed());
    }
    sections << QStringLiteral("Plhktra") << QStringLiteral("Prefer");
    keys << QStringLiteral("TimeToRestat") << QStringLiteral("AltTab");
    QList<Probe> probes;
    for (qsizetype s = 0; s < 2; ++s) {
        for (qsizetype k = 0; k < 2; ++k)
            probes.append({sections[s], keys[k]});
    }
    return probes;
}

} // namespace Fuzz
