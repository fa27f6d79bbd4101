/*
 * Decides for each message whether it is written. It counts each digit-blind shape in a one-minute
 * window per category and, when a window is renewed, reports how many lines it left out.
 */
#include "LogRateLimit.h"

namespace {

// Digits vary between repeats (ids, counts, times): they do not make a line new.
QString shapeOf(const QString &message)
{
    // Each run of digits becomes one '#': "took 1520 ms for 3" gives "took # ms for #".
    QString shape;
    shape.reserve(message.size());
    for (const QChar c : message) {
        if (!c.isDigit())
            shape.append(c);
        else if (!shape.endsWith(u'#'))
            shape.append(u'#');
    }
    return shape;
}

} // namespace

LogRateLimit::Decision LogRateLimit::admit(const QByteArray &category, const QString &message, qint64 nowMs)
{
    Decision decision;
    if (category == UnlimitedCategory)
        return decision;
    auto found = m_windows.find(category);
    if (found == m_windows.end()) {
        found = m_windows.insert(category, Window{nowMs, {}, 0});
    } else if (nowMs - found->start >= WindowMs) {
        if (found->leftOut > 0)
            decision.summary = QStringLiteral("%1: %2 repeated log lines left out in the last minute")
                                       .arg(QString::fromLatin1(category))
                                       .arg(found->leftOut);
        *found = Window{nowMs, {}, 0};
    }
    const QString shape = shapeOf(message);
    auto seen = found->shapes.find(shape);
    if (seen == found->shapes.end()) {
        if (found->shapes.size() >= MaxShapes) {
            ++found->leftOut;
            decision.write = false;
            return decision;
        }
        seen = found->shapes.insert(shape, 0);
    }
    // The sixth message of one shape in a window raises its count to 6, above 5, and is left out.
    if (++*seen > RepeatsPerMinute) {
        ++found->leftOut;
        decision.write = false;
    }
    return decision;
}
