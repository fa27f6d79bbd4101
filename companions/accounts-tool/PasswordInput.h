#pragma once

#include <QString>

// Where the tools get a password or another secret: never their command line.
class PasswordInput
{
public:
    virtual ~PasswordInput() = default;
    // The secret named by what ("password for anna"), or a null QString when none could be
    // read (end of input, or the two typed entries differ); why is in problem.
    virtual QString read(const QString &what, QString &problem) = 0;
};

// Standard input: at a terminal a prompt on it with echo off, typed twice; otherwise the
// first line of the input (its line end removed).
class StdinPasswordInput : public PasswordInput
{
public:
    QString read(const QString &forAccount, QString &problem) override;
};
