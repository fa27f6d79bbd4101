/*
 * Writes a Snapshot as line-based text and reads it back. The text starts with a fixed header and
 * a "server <pid>" line. Then comes one "<hex base> <pid>" line per X client, and one "process" or
 * "companion" line per kept identity giving pid, start time and hex executable. Storage goes
 * through PrivateStateFile, and any malformed line rejects the whole file.
 */
#include "SnapshotFile.h"

#include "common/Logging.h"

#include "platform/process/PrivateStateFile.h"

namespace SnapshotFile {

namespace {

constexpr char kHeader[] = "tollvane session clients 2";
constexpr qint64 kMaxSize = 1 << 20; // some 60,000 clients; the server allows far fewer

std::optional<Snapshot> parse(const QByteArray &text)
{
    // A trailing newline leaves an empty last element, which the loop skips.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines.at(0) != kHeader || !lines.at(1).startsWith("server "))
        return std::nullopt;
    Snapshot snapshot;
    bool ok = false;
    // mid(7) skips "server "; a pid that is not a number rejects the file.
    snapshot.serverPid = lines.at(1).mid(7).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> fields = lines.at(i).split(' ');
        // fields.value gives an empty array past the end, so a short line reaches the size check
        // instead of reading out of range.
        if (fields.value(0) == "process" || fields.value(0) == "companion") {
            bool pidOk = false, startOk = false;
            const SessionProcesses::Identity identity {
                    pid_t(fields.value(1).toInt(&pidOk)), fields.value(2).toULongLong(&startOk),
                    QByteArray::fromHex(fields.value(3))};
            if (fields.size() != 4 || !pidOk || !startOk)
                return std::nullopt;
            (fields.at(0) == "process" ? snapshot.processes : snapshot.companions).append(identity);
            continue;
        }
        bool baseOk = false, pidOk = false;
        // The base is read in hex, as write puts it, so "1a00000 4321" gives base 0x1a00000 with
        // pid 4321.
        const quint32 base = fields.value(0).toUInt(&baseOk, 16);
        const qint64 pid = fields.value(1).toLongLong(&pidOk);
        if (fields.size() != 2 || !baseOk || !pidOk)
            return std::nullopt;
        // A repeated base keeps the pid of its last line.
        snapshot.clients.insert(base, pid);
    }
    return snapshot;
}

} // namespace

bool write(const QString &path, const Snapshot &snapshot)
{
    QByteArray text
            = QByteArray(kHeader) + "\nserver " + QByteArray::number(snapshot.serverPid) + '\n';
    // The hash order is arbitrary, and parse does not depend on line order.
    for (auto it = snapshot.clients.cbegin(); it != snapshot.clients.cend(); ++it)
        text += QByteArray::number(it.key(), 16) + ' ' + QByteArray::number(it.value()) + '\n';
    const auto writeIdentities = [&text](const char *kind, const QList<SessionProcesses::Identity> &list) {
        for (const SessionProcesses::Identity &identity : list)
            text += QByteArray(kind) + ' ' + QByteArray::number(identity.pid) + ' '
                    + QByteArray::number(identity.startTime) + ' ' + identity.executable.toHex() + '\n';
    };
    writeIdentities("process", snapshot.processes);
    writeIdentities("companion", snapshot.companions);
    // PrivateStateFile::write gives back an error text on failure and nothing on success.
    if (const std::optional<QString> error = PrivateStateFile::write(path, text)) {
        qCWarning(lcLockdown).noquote()
                << "Cannot keep the session's X clients in" << path << ":" << *error
                << "- if the client dies during this session, its programs stay";
        return false;
    }
    return true;
}

std::optional<Snapshot> read(const QString &path)
{
    const std::optional<QByteArray> text = PrivateStateFile::read(path, kMaxSize);
    if (!text)
        return std::nullopt;
    // A file that exists but does not parse is logged here, then treated like a missing one.
    std::optional<Snapshot> snapshot = parse(*text);
    if (!snapshot)
        qCWarning(lcLockdown).noquote() << "Ignoring" << path << ": not a list of session clients";
    return snapshot;
}

bool exists(const QString &path) { return PrivateStateFile::exists(path); }

void remove(const QString &path) { PrivateStateFile::remove(path); }

} // namespace SnapshotFile
