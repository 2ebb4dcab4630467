// The command line: every accepted form, and every refused one with status 2.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using EResult = CCommandLine::EResult;

// One row of the table. The defaults let an accepted line name only what differs from a plain
// start; a refused line passes {} for the command, which is not compared then.
struct CLineCase {
    std::vector<const char*> args; // after the program's name
    EResult eResult;
    EInstanceCommand eCommand = EInstanceCommand::Activate;
    bool bNewInstance = false;
    const char* pszError = ""; // a part of the error line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CLineCase. A failing row is then shown as the command line it stands for.
void PrintTo(const CLineCase& c, std::ostream* os) {
    *os << "vantorel";
    for (const char* p : c.args)
        *os << ' ' << p;
}

class CommandLine : public ::testing::TestWithParam<CLineCase> {};

TEST_P(CommandLine, IsReadAsItShouldBe) {
    const CLineCase& c = GetParam();
    std::vector<const char*> argv = {"vantorel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Ends the array with a null pointer, as main's argv does, and is left out of the count: for
    // --record the vector holds three entries and the count passed is 2.
    argv.push_back(nullptr);
    const CCommandLine line = ParseCommandLine(int(argv.size() - 1), argv.data());
    EXPECT_EQ(line.eResult, c.eResult);
    // The command and the new-instance flag are compared only for a line that runs; for the other
    // results the table makes no claim about them.
    if (c.eResult == EResult::Run) {
        EXPECT_EQ(line.eCommand, c.eCommand);
        EXPECT_EQ(line.bNewInstance, c.bNewInstance);
    }
    // The error line need only contain the expected part, so its other wording may change. Any
    // result but Error must leave it empty.
    if (c.eResult == EResult::Error)
        EXPECT_NE(line.strError.find(c.pszError), std::string::npos) << line.strError;
    else
        EXPECT_TRUE(line.strError.empty());
}

// The rows also fix what is not accepted: shortened options, values after an equals sign, empty
// arguments, and a command given twice, even the same one. A new instance may be combined with
// --record or --toggle but not with --stop.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    ::testing::Values(
        CLineCase{{}, EResult::Run},
        CLineCase{{"--record"}, EResult::Run, EInstanceCommand::Record},
        CLineCase{{"--stop"}, EResult::Run, EInstanceCommand::Stop},
        CLineCase{{"--toggle"}, EResult::Run, EInstanceCommand::Toggle},
        CLineCase{{"--new-instance"}, EResult::Run, EInstanceCommand::Activate, true},
        CLineCase{{"--record", "--new-instance"}, EResult::Run, EInstanceCommand::Record, true},
        CLineCase{{"--new-instance", "--toggle"}, EResult::Run, EInstanceCommand::Toggle, true},
        // --help and --version win over anything else, wherever they stand.
        CLineCase{{"--help"}, EResult::Help}, CLineCase{{"-h"}, EResult::Help},
        CLineCase{{"--record", "--help"}, EResult::Help},
        CLineCase{{"--version"}, EResult::Version},
        CLineCase{{"--bogus", "--version"}, EResult::Error, {}, false, "--bogus"},
        CLineCase{{"--bogus"}, EResult::Error, {}, false, "unknown option --bogus"},
        CLineCase{{"-r"}, EResult::Error, {}, false, "unknown option -r"},
        CLineCase{{"--rec"}, EResult::Error, {}, false, "unknown option --rec"},
        CLineCase{{"--record=1"}, EResult::Error, {}, false, "--record=1"},
        CLineCase{{"song.wav"}, EResult::Error, {}, false, "unexpected argument song.wav"},
        CLineCase{{""}, EResult::Error, {}, false, "unexpected argument"},
        CLineCase{{"--record", "--stop"}, EResult::Error, {}, false, "only one of"},
        CLineCase{{"--toggle", "--toggle"}, EResult::Error, {}, false, "only one of"},
        CLineCase{{"--new-instance", "--new-instance"}, EResult::Error, {}, false, "twice"},
        CLineCase{{"--new-instance", "--stop"}, EResult::Error, {}, false, "--stop"}));

TEST(CommandLineTexts, UsageNamesEveryOptionAndTheShortFormPointsToHelp) {
    const std::string strUsage = Usage();
    // This list is kept by hand, so a new option has to be added here before its absence from the
    // usage text is noticed.
    for (const char* pszOption :
         {"--record", "--stop", "--toggle", "--new-instance", "--help", "--version"})
        EXPECT_NE(strUsage.find(pszOption), std::string::npos) << pszOption;
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // beginning of the text.
    EXPECT_EQ(strUsage.rfind("Usage: vantorel ", 0), 0u);
    const std::string strShort = ShortUsage();
    EXPECT_EQ(strShort.rfind("Usage: vantorel ", 0), 0u);
    EXPECT_NE(strShort.find("--help"), std::string::npos);
    EXPECT_EQ(VersionText(), "Vantorel 1.0.0.1\n");
}

} // namespace
