// reelwright-cli run as a program, as the tests of this folder run it.
#pragma once

#include <QStringList>

#include "TestSupport.h"

// The program's exit status and what it wrote, given its arguments.
inline testsupport::ProcessResult RunCli(const QStringList& args)
{
    return testsupport::run(QStringLiteral(REELWRIGHT_CLI), args);
}
