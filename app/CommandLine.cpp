/*
 * Turns the program's arguments into a CCommandLine and builds the texts that answer them.
 * ParseCommandLine prints nothing and ends nothing: it reports through eResult and leaves the rest
 * to its caller. Texts other than the version go through Qt's translation at the moment they are
 * asked for, so a translator has to be installed before these functions run to have an effect.
 */
#include "app/CommandLine.h"

#include "res/Version.h"

#include <QCoreApplication>
#include <QString>

#include <cstring>

namespace {
struct COption {
    const char* pszName;
    EInstanceCommand eCommand;
};
constexpr COption kCommands[] = {
    {"--record", EInstanceCommand::Record},
    {"--stop", EInstanceCommand::Stop},
    {"--toggle", EInstanceCommand::Toggle},
};

// A text of the command line, translated (context "CommandLine"), in UTF-8 for the terminal.
std::string Tr(const char* pszText) {
    // Where no translation is found, translate returns the source text, so the English wording
    // appears.
    return QCoreApplication::translate("CommandLine", pszText).toStdString();
}
// The argument goes in after translation, so a translation may place %1 wherever its grammar needs
// it.
std::string TrArg(const char* pszText, const char* pszArg) {
    return QCoreApplication::translate("CommandLine", pszText)
        .arg(QString::fromLocal8Bit(pszArg))
        .toStdString();
}
} // namespace

CCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CCommandLine line;
    // Returns a copy of line, so options accepted before the error stay set in the result.
    const auto fail = [&line](const std::string& strError) {
        line.eResult = CCommandLine::EResult::Error;
        line.strError = strError;
        return line;
    };
    bool bCommandGiven = false;
    // Starts past the program name; with no further arguments the defaults stand, Run with
    // Activate.
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument and so ends as an unexpected one.
        const char* pszArg = argv[i] ? argv[i] : "";
        // Help and version return at once, leaving later arguments unread: "--help --bogus" gives
        // Help, while "--bogus --help" gives Error.
        if (std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0) {
            line.eResult = CCommandLine::EResult::Help;
            return line;
        }
        if (std::strcmp(pszArg, "--version") == 0) {
            line.eResult = CCommandLine::EResult::Version;
            return line;
        }
        if (std::strcmp(pszArg, "--new-instance") == 0) {
            if (line.bNewInstance)
                return fail(Tr(QT_TRANSLATE_NOOP("CommandLine", "--new-instance is given twice")));
            line.bNewInstance = true;
            continue;
        }
        bool bKnown = false;
        for (const COption& option : kCommands) {
            if (std::strcmp(pszArg, option.pszName) != 0)
                continue;
            // Repeating the same command fails here too: "--record --record" gets this message.
            if (bCommandGiven)
                return fail(Tr(QT_TRANSLATE_NOOP(
                    "CommandLine", "only one of --record, --stop and --toggle may be given")));
            line.eCommand = option.eCommand;
            bCommandGiven = true;
            bKnown = true;
        }
        // The first character only picks the wording: a lone "-" is an unknown option, "song.wav"
        // or an empty argument an unexpected one.
        if (!bKnown)
            return fail(
                *pszArg == '-'
                    ? TrArg(QT_TRANSLATE_NOOP("CommandLine", "unknown option %1"), pszArg)
                    : TrArg(QT_TRANSLATE_NOOP("CommandLine", "unexpected argument %1"), pszArg));
    }
    // A second recorder of its own has no other recorder to send a command to: --stop would
    // have nothing to stop, and --record starts it recording.
    if (line.bNewInstance && line.eCommand == EInstanceCommand::Stop)
        return fail(
            Tr(QT_TRANSLATE_NOOP("CommandLine", "--stop cannot be combined with --new-instance")));
    return line;
}

namespace {
// QT_TRANSLATE_NOOP only marks the text for the translation tools; Tr looks it up later, under the
// same context.
constexpr char kSynopsis[] = QT_TRANSLATE_NOOP(
    "CommandLine", "Usage: vantorel [--record | --stop | --toggle] [--new-instance]\n");
}

std::string ShortUsage() {
    return Tr(kSynopsis) +
           Tr(QT_TRANSLATE_NOOP("CommandLine", "Try 'vantorel --help' for more information.\n"));
}

std::string Usage() {
    return Tr(kSynopsis) +
           Tr(QT_TRANSLATE_NOOP(
               "CommandLine",
               "Records the sound card's input, the start of the song included.\n"
               "\n"
               "Without an option, starts the recorder, or brings the one that runs to the front.\n"
               "  --record        start a recording in the running recorder (starting one if\n"
               "                  none runs); nothing happens while it records already\n"
               "  --stop          stop the recording, as the Stop button does: the save dialog "
               "opens\n"
               "  --toggle        press Record/Stop: record when idle, stop when recording; bind "
               "a\n"
               "                  keyboard shortcut to this to record from any application\n"
               "  --new-instance  run a recorder of its own beside the one that runs\n"
               "  --help          show this text\n"
               "  --version       show the version\n"));
}

std::string VersionText() {
    return std::string(kszAppName) + " " + std::to_string(kVersionMajor) + "." +
           std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch) + "." +
           std::to_string(kVersionBuild) + "\n";
}
