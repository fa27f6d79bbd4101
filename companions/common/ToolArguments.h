#pragma once

#include <QRegularExpression>
#include <QStringList>

#include <optional>

// The tools' options besides --file: "--help" (or "-h") and the options a tool does not know.
// An option is "-" or "--" and a letter; "-5" is a value, and after "--" nothing is an option,
// so that a value may start with "-".
namespace ToolArguments {

inline bool isOption(const QString &argument)
{
    static const QRegularExpression option(QStringLiteral("^--?[A-Za-z]"));
    return option.match(argument).hasMatch();
}

// Whether --help or -h stands among the options.
inline bool helpAsked(const QStringList &args)
{
    for (const QString &argument : args) {
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return true;
    }
    return false;
}

// The first option left after the tool took the ones it knows, if any, besides those its
// commands read themselves (commandOptions); else removes the "--" that ended the options.
inline std::optional<QString> takeUnknownOption(QStringList &args, const QStringList &commandOptions = {})
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--")) {
            args.removeAt(i);
            return std::nullopt;
        }
        if (isOption(args.at(i)) && !commandOptions.contains(args.at(i)))
            return args.at(i);
    }
    return std::nullopt;
}

} // namespace ToolArguments
