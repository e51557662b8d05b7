/*
 * Runs a child process and blocks until it ends, returning its exit code and output, or the
 * untouched default result on any failure.
 */
#include "tests/common/processrunner.h"

#include <QProcess>

ProcessResult RunProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                         const std::function<void()>& childSetup, const QProcessEnvironment& environment)
{
    QProcess process;
    if (childSetup)
        process.setChildProcessModifier(childSetup);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessResult result;
    // On a timeout the child still runs here; the QProcess destructor kills it on return. Output
    // printed so far is dropped.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
