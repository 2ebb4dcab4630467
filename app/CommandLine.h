#pragma once

// The program's command line. A plain start runs the recorder (or brings the running one to the
// front); --record, --stop and --toggle press Record/Stop in the running recorder, starting one
// for --record and --toggle when none runs; --new-instance runs a second, independent recorder.
// Options are spelled out in full, each at most once; nothing else is accepted.

#include "platform/InstanceCommand.h"

#include <string>

struct CCommandLine {
    enum class EResult {
        Run,     // go on with eCommand
        Help,    // print Usage() on stdout, exit 0
        Version, // print VersionText() on stdout, exit 0
        Error,   // print strError and ShortUsage() on stderr, exit 2
    };
    EResult eResult = EResult::Run;
    // What the running recorder is asked to do; Activate for a plain start.
    EInstanceCommand eCommand = EInstanceCommand::Activate;
    bool bNewInstance = false; // run beside a recorder that is running already
    std::string strError;      // for EResult::Error: what was wrong, one line
};

CCommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help: what each option does.
std::string Usage();
// The synopsis and where to learn more, after a wrong command line.
std::string ShortUsage();
// The text of --version.
std::string VersionText();
