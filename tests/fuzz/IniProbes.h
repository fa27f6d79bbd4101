#pragma once

#include "settings/CodePage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace Fuzz {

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
