#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

// Keeps a line that repeats from flooding the log: a line of the same shape (digits aside)
// is written at most RepeatsPerMinute times a minute in its category; what is left out is
// said in one summary line per category, with the first line of the next minute.
class LogRateLimit
{
public:
    static constexpr int RepeatsPerMinute = 5;
    static constexpr qint64 WindowMs = 60000;
    // Shapes remembered per category and minute; beyond, every new shape counts as a repeat.
    static constexpr int MaxShapes = 256;
    // Timestamps for the benchmarks: off unless asked for, and each one is a measurement.
    static constexpr const char *UnlimitedCategory = "tollvane.bench";

    struct Decision
    {
        bool write = true;
        QString summary; // to be written before the line (or alone) when not empty
    };

    Decision admit(const QByteArray &category, const QString &message, qint64 nowMs);

private:
    struct Window
    {
        qint64 start = 0;
        QHash<QString, int> shapes;
        int leftOut = 0;
    };
    QHash<QByteArray, Window> m_windows;
};
