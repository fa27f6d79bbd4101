#pragma once

// The real lock client's windows as another program sees them (xdotool, xwininfo), for the
// end-to-end tests.

#include "ToolRun.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ClientWindows {

inline QStringList windowsOf(const QString &className, bool onlyVisible, bool byInstance = false)
{
    QStringList args{QStringLiteral("search")};
    if (onlyVisible)
        args << QStringLiteral("--onlyvisible");
    args << (byInstance ? QStringLiteral("--classname") : QStringLiteral("--class")) << className;
    return ToolRun::output(QStringLiteral("xdotool"), args).split(u'\n', Qt::SkipEmptyParts);
}

struct Geometry
{
    int x = -1, y = -1, width = 0, height = 0;
    bool viewable = false;
    bool overrideRedirect = false;
};

inline Geometry geometryOf(const QString &id)
{
    const QString info = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    auto number = [&info](const char *label) {
        const QRegularExpression re(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return Geometry{number("Absolute upper-left X"), number("Absolute upper-left Y"),
                    number("Width"), number("Height"), info.contains(QLatin1String("IsViewable")),
                    info.contains(QLatin1String("Override Redirect State: yes"))};
}

// The lock window: the full-screen one among the client's visible windows that the window
// manager handles (the covers before start-up and of watchdog.exe are not), or an empty id.
inline QString lockWindowId()
{
    for (const QString &id : windowsOf(QStringLiteral("tollvane"), true)) {
        const Geometry geometry = geometryOf(id);
        if (geometry.width >= 1000 && !geometry.overrideRedirect)
            return id;
    }
    return {};
}

// Every window of the client with its state and its parent's, for the log of a failed wait:
// a window the window manager keeps in an unmapped frame is mapped yet not viewable.
inline QString describeWindows()
{
    QString text;
    for (const QString &id : windowsOf(QStringLiteral("tollvane"), false)) {
        const QString tree = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id, QStringLiteral("-tree")});
        const QString parent = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree).captured(1);
        const QString info = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const QString parentInfo = ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), parent});
        const auto field = [](const QString &from, const char *label) {
            return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(.*)")).match(from).captured(1).trimmed();
        };
        text += QStringLiteral("%1: %2x%3 %4, override-redirect %5; parent %6: %7\n")
                        .arg(id, field(info, "Width"), field(info, "Height"), field(info, "Map State"),
                             field(info, "Override Redirect State"), parent, field(parentInfo, "Map State"));
    }
    return text.isEmpty() ? QStringLiteral("no window of the client\n") : text;
}

// True once the lock window has the input focus: what is typed before that goes elsewhere.
inline bool lockWindowHasFocus()
{
    const QString lock = lockWindowId();
    return !lock.isEmpty()
        && ToolRun::output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed() == lock;
}

// Types a user name and a password at the lock window and presses Login, by keyboard only.
inline bool typeLogin(const QString &userName, const QString &password)
{
    using ToolRun::xdotool;
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), userName})
        && xdotool({QStringLiteral("key"), QStringLiteral("Return")})
        && xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password})
        && xdotool({QStringLiteral("key"), QStringLiteral("Return")})
        && xdotool({QStringLiteral("key"), QStringLiteral("space")});
}

} // namespace ClientWindows
