/*
 * Formats every Qt log message and writes it to standard error. install picks the sink once from
 * JOURNAL_STREAM and registers handler. handler asks a shared LogRateLimit whether to write, then
 * writes any summary line and then the message, each as whole lines built by formatLines.
 */
#include "LogFormat.h"

#include "LogRateLimit.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace LogFormat {

namespace {

Sink g_sink = Sink::Plain;

// One write for the whole message, so that lines of two threads never interleave.
void writeAll(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, size_t(left));
        // A write interrupted by a signal is retried; any other error, or a write of zero bytes,
        // drops the rest of the message.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A flood of one line (a program of the session sending events by the thousand) must not
    // cost the client its time; fatal messages always get through.
    static QMutex mutex;
    static LogRateLimit limit;
    static QElapsedTimer clock;
    LogRateLimit::Decision decision;
    // The limiter and its clock are shared by every thread, so the lock covers both. Fatal
    // messages skip the limiter and keep the default decision, which writes them.
    if (type != QtFatalMsg) {
        const QMutexLocker lock(&mutex);
        if (!clock.isValid())
            clock.start();
        decision = limit.admit(QByteArray(context.category ? context.category : "default"), message,
                               clock.elapsed());
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The summary of an earlier minute goes out first, even when this message itself is left out.
    if (!decision.summary.isEmpty())
        writeAll(formatLines(g_sink, QtInfoMsg, decision.summary, now));
    if (decision.write)
        writeAll(formatLines(g_sink, type, qFormatLogMessage(type, context, message), now));
}

} // namespace

Sink sinkFor(const QByteArray &journalStream, int fd)
{
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return Sink::Plain;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts.at(0).toULongLong(&deviceOk);
    const qulonglong inode = parts.at(1).toULongLong(&inodeOk);
    struct stat st = {};
    // A malformed value such as "12:x", or an fd that fstat cannot read, falls back to Plain.
    if (!deviceOk || !inodeOk || ::fstat(fd, &st) != 0)
        return Sink::Plain;
    return st.st_dev == device && st.st_ino == inode ? Sink::Journal : Sink::Plain;
}

int syslogPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

QByteArray formatLines(Sink sink, QtMsgType type, const QString &message, const QDateTime &now)
{
    // Journal lines carry only the priority, such as "<4>" for a warning; Plain lines carry a
    // local time stamp in milliseconds.
    const QByteArray prefix = sink == Sink::Journal
            ? '<' + QByteArray::number(syslogPriority(type)) + '>'
            : now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8();
    QByteArray text = message.toUtf8();
    // "a\nb\n" gives two prefixed lines, not a third empty one, so every line keeps its priority.
    if (text.endsWith('\n'))
        text.chop(1);
    QByteArray out;
    for (const QByteArray &line : text.split('\n'))
        out += prefix + line + '\n';
    return out;
}

void install()
{
    g_sink = sinkFor(qgetenv("JOURNAL_STREAM"), STDERR_FILENO);
    qInstallMessageHandler(handler);
}

} // namespace LogFormat
