#pragma once

// The display's monitor as xrandr sees and sets it: tests switch it off and on as a monitor
// that is unplugged, or not yet found at boot, would be.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace Randr {

inline QString run(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xrandr"), arguments);
    process.waitForFinished();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The first connected output and its current mode (empty while the output is off); an empty
// name when there is none.
struct Output
{
    QString name;
    QString mode;

    static Output current()
    {
        Output found;
        const QStringList lines = run({QStringLiteral("--current")}).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines.at(i).contains(QLatin1String(" connected")))
                continue;
            found.name = lines.at(i).section(QLatin1Char(' '), 0, 0);
            for (qsizetype j = i + 1; j < lines.size() && lines.at(j).startsWith(QLatin1Char(' ')); ++j) {
                if (lines.at(j).contains(QLatin1Char('*')))
                    found.mode = lines.at(j).simplified().section(QLatin1Char(' '), 0, 0);
            }
            break;
        }
        return found;
    }

    // A frame buffer smaller than the output's mode leaves the output without one: off.
    void switchOff(int width, int height) const
    {
        run({QStringLiteral("--fb"), QStringLiteral("%1x%2").arg(width).arg(height)});
    }
    void switchOn() const { run({QStringLiteral("--output"), name, QStringLiteral("--mode"), mode}); }
};

} // namespace Randr
