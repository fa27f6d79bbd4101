#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// State a lock client restores after a crash of the one before, kept in a file of its own
// runtime folder. Only a regular file of our own account that no one else may write is
// believed: no program of a session can write itself into it (a root property, which any
// client can rewrite, is never such a place).
namespace PrivateStateFile {

// Replaces the file in one step, readable by its owner only; the error text when it cannot.
std::optional<QString> write(const QString &path, const QByteArray &content);

// The file's content; nothing when there is no file, or one not to be believed (logged).
std::optional<QByteArray> read(const QString &path, qint64 maxSize);

bool exists(const QString &path);
void remove(const QString &path);

} // namespace PrivateStateFile
