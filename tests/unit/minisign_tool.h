#pragma once
// The real minisign tool, for tests that check against what the release tooling writes.

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <string>

namespace quillmere::testing {

// Runs minisign with `args` in `dir`; the error text, empty when it succeeded.
inline std::string run_minisign(const QString& dir, const QStringList& args)
{
    const auto program = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (program.isEmpty())
        return "the minisign tool is not on PATH; scripts/install-deps.sh installs it";
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return "minisign " + args.join(u' ').toStdString() + " failed: " + process.readAllStandardError().toStdString();
}

} // namespace quillmere::testing
