#pragma once
// Runs a program of the build (a tool under test) as a child process to its end and keeps what it
// printed, for the tests of the programs in tools/.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

struct ProcessResult
{
    int exitCode = -1; // -1: it did not start, crashed or outlived the time
    QString out;
    QString err;
};

// Runs program with the arguments for at most timeoutMs; childSetup runs in the child before exec
// (limits, signal dispositions), environment replaces the inherited one when given.
ProcessResult RunProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                         const std::function<void()>& childSetup = {},
                         const QProcessEnvironment& environment = QProcessEnvironment());
