#pragma once

#include <QStringList>
#include <QTextStream>

// The floor from the command line: who, end, message, history, on the connection of the
// operator's settings. Exit statuses as the tool's, plus 3 when the database has no floor.
namespace FloorCommands {

bool isFloorCommand(const QString &command);
// Checks the arguments; empty when they are fine, else what is wrong with them.
QString usageProblem(const QString &command, const QStringList &args);
int run(const QString &command, const QStringList &args, const QString &connectionName, QTextStream &out,
        QTextStream &err);

} // namespace FloorCommands
