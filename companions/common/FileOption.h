#pragma once

#include <QStringList>

#include <optional>

// The companions' "--file PATH", wherever it stands: removes it from args and returns the
// path, or defaultFile when it is not there; nothing when --file has no path after it.
inline std::optional<QString> takeFileOption(QStringList &args, const QString &defaultFile)
{
    const qsizetype at = args.indexOf(QStringLiteral("--file"));
    if (at < 0)
        return defaultFile;
    if (at + 1 >= args.size())
        return std::nullopt;
    const QString file = args.at(at + 1);
    args.remove(at, 2);
    return file;
}
