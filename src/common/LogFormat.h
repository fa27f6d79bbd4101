#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// How each log line reaches standard error: the journal reads a syslog priority prefix
// ("<4>") and stamps the time itself; a terminal or a file gets a time stamp instead.
namespace LogFormat {

enum class Sink { Journal, Plain };

// Journal when JOURNAL_STREAM ("device:inode", set by systemd for a service's output) names
// the very file behind fd; a stream handed on to a program that redirected it does not count.
Sink sinkFor(const QByteArray &journalStream, int fd);

// syslog priority of a message type: debug 7, info 6, warning 4, critical 3, fatal 2.
int syslogPriority(QtMsgType type);

// The bytes written for one message: each of its lines prefixed and ended with '\n'.
QByteArray formatLines(Sink sink, QtMsgType type, const QString &message, const QDateTime &now);

// Routes every Qt message of this program through formatLines, for the sink stderr is now.
void install();

} // namespace LogFormat
