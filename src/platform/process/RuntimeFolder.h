#pragma once

#include <QString>

// A folder that belongs to this process's account alone: a directory, not a symbolic link,
// owned by the effective user, mode 0700. Files in it cannot be created, swapped or held by
// any other account (root aside), which is what the client's own state files need.
namespace RuntimeFolder {

// True when path is such a folder now.
bool isPrivate(const QString &path);

// The account's runtime folder: xdgRuntimeDir when it is private; otherwise a folder
// "tollvane" made private under runUserBase/UID when that folder is the account's own;
// otherwise tmpBase/tollvane-UID made private. A candidate that exists but belongs to
// someone else, or is a link, is refused and logged. Empty when none can be had.
QString choose(const QString &xdgRuntimeDir, const QString &runUserBase = QStringLiteral("/run/user"),
               const QString &tmpBase = QStringLiteral("/tmp"));

} // namespace RuntimeFolder
