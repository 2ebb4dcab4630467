// The input end to end. The shared server gets a desktop of its own for each scenario: two
// outputs ("Out A", "Out B"), each with the counter-coded signal playing into it (both players
// started together, so the two counters run within a few milliseconds of each other; Out B's
// counter begins kOutBFirstFrame further on, so that a take tells the two apart), and a
// microphone (a source of its own, fed a constant that is neither silence nor the counter, so
// that any frame of it in a take breaks the counter runs). The microphone is the default input.
// Everything made is removed again and the server's defaults put back.

#include "tests/support/e2e/E2e.h"

#include <QFile>
#include <QMap>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::RunCommand;

constexpr char kTestSink[] = "vantorel_test";
// Out B's counter begins 20 s on: a switch between the outputs is a jump of about that much, so
// it is never taken for cycles the server dropped (e2e::CounterStretches).
constexpr uint32_t kOutBFirstFrame = 20 * kSampleRate;

class InputE2e : public e2e::CProgramTest {
protected:
    void TearDown() override {
        StopProgram();
        for (QProcess* pPlayer : m_players)
            pPlayer->kill();
        for (QProcess* pPlayer : m_players) {
            pPlayer->waitForFinished(3000);
            delete pPlayer;
        }
        for (auto it = m_modules.rbegin(); it != m_modules.rend(); ++it)
            Pactl({"unload-module", *it});
        Pactl({"set-default-sink", kTestSink});
        Pactl({"set-default-source", QString(kTestSink) + ".monitor"});
        e2e::CProgramTest::TearDown();
    }

    QString Pactl(const QStringList& args) {
        const e2e::CRunResult run = RunCommand("pactl", args, m_serverEnv, 5000);
        return run.nExit == 0 ? QString::fromUtf8(run.out).trimmed() : QString();
    }

    // Loads a module; its index is kept for the teardown.
    void Load(const QStringList& args) {
        const QString strIndex = Pactl(QStringList{"load-module"} + args);
        ASSERT_FALSE(strIndex.isEmpty()) << args.join(' ').toStdString();
        m_modules.append(strIndex);
    }
    void Unload(const QString& strIndex) {
        Pactl({"unload-module", strIndex});
        m_modules.removeAll(strIndex);
    }

    // strProperties: more of the sink's properties, "key=value" separated by spaces.
    void AddSink(const QString& strName, const QString& strDescription,
                 const QString& strProperties = {}) {
        ASSERT_NO_FATAL_FAILURE(
            Load({"module-null-sink", "sink_name=" + strName,
                  "sink_properties='device.description=" + strDescription +
                      (strProperties.isEmpty() ? "" : " " + strProperties) + "'",
                  "rate=44100", "channels=2"}));
    }
    // A source that is no monitor, fed what plays into the sink strFeed.
    void AddSource(const QString& strName, const QString& strDescription, const QString& strFeed) {
        ASSERT_NO_FATAL_FAILURE(
            Load({"module-remap-source", "master=" + strFeed + ".monitor", "source_name=" + strName,
                  "source_properties=device.description=" + strDescription}));
    }

    // Players into sinks, started together (so that their counters run together), each staying
    // where it plays when the default output changes, so that each output carries its own
    // counter whatever the default is. PipeWire's session manager leaves a node that may not
    // reconnect where it is. PulseAudio keeps a stream that the user placed (one merely
    // connected there follows the default): so each is moved once more as a user moves it, over
    // another sink and back while another one is the default (a move to where it already is, or
    // to the default output, places nothing). Each is remembered by the servers under a name of
    // its own, or a move saved for one would move every player there.
    void Play(const QList<QPair<QString, QString>>& filesAndSinks) {
        QList<QPair<QProcess*, QString>> started;
        for (const auto& [strFile, strSink] : filesAndSinks) {
            auto* pPlayer = new QProcess;
            pPlayer->setProcessEnvironment(m_serverEnv);
            const QString strId = "vantorel-test-" + strSink;
            pPlayer->start("pacat",
                           {"--playback", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                            "--device=" + strSink, "--property=node.dont-reconnect=true",
                            "--property=module-stream-restore.id=" + strId,
                            "--property=application.id=" + strId, "--property=media.name=" + strId,
                            strFile});
            m_players.append(pPlayer);
            m_playerOf[strSink] = pPlayer;
            started.append({pPlayer, strSink});
        }
        for (const auto& [pPlayer, strSink] : started) {
            ASSERT_TRUE(pPlayer->waitForStarted(5000));
            QString strInput;
            ASSERT_TRUE(e2e::WaitFor(
                [&, pStarted = pPlayer] { return !(strInput = PlayerInput(pStarted)).isEmpty(); },
                5000, 50));
            const QString strOther = strSink == kTestSink ? "vt_out_a" : kTestSink;
            Pactl({"set-default-sink", strOther});
            Pactl({"move-sink-input", strInput, strOther});
            Pactl({"move-sink-input", strInput, strSink});
        }
        for (const auto& [pPlayer, strSink] : started) {
            ASSERT_TRUE(
                e2e::WaitFor([&, pStarted = pPlayer,
                              strWanted = strSink] { return PlayerSink(pStarted) == strWanted; },
                             5000, 50))
                << strSink.toStdString() << ": " << PlayerSink(pPlayer).toStdString();
        }
    }
    // A player's stream (its sink input's index), once it has one.
    QString PlayerInput(QProcess* pPlayer) {
        const QString strPid = QString::number(pPlayer->processId());
        QString strCurrent;
        for (const QString& strLine : Pactl({"list", "sink-inputs"}).split(u'\n')) {
            const QString str = strLine.trimmed();
            if (str.startsWith("Sink Input #"))
                strCurrent = str.mid(12);
            if (str == "application.process.id = \"" + strPid + "\"")
                return strCurrent;
        }
        return {};
    }
    // Of every entry of `pactl list strList` that holds the line `strProperty`, what follows
    // `strField` on its line that begins with it (the entry's index, its sink or its source).
    QStringList PactlValues(const QString& strList, const QString& strField,
                            const QString& strProperty) {
        QStringList values;
        QString strValue;
        for (const QString& strLine : Pactl({"list", strList}).split(u'\n')) {
            const QString str = strLine.trimmed();
            if (str.startsWith(strField))
                strValue = str.mid(strField.size()).trimmed();
            if (str == strProperty)
                values.append(strValue);
        }
        return values;
    }
    // The sink that a player plays into, by name (empty while it has no stream).
    QString PlayerSink(QProcess* pPlayer) {
        const QString strPid = QString::number(pPlayer->processId());
        const QStringList sinks =
            PactlValues("sink-inputs", "Sink:", "application.process.id = \"" + strPid + "\"");
        const QString strFound = sinks.isEmpty() ? QString() : sinks.last();
        if (strFound.isEmpty())
            return {};
        for (const QString& strLine : Pactl({"list", "short", "sinks"}).split(u'\n')) {
            if (strLine.section(u'\t', 0, 0) == strFound)
                return strLine.section(u'\t', 1, 1);
        }
        return {};
    }
    // A device unplugged takes its player with it.
    void UnplugSink(const QString& strSink) {
        if (QProcess* pPlayer = m_playerOf.value(strSink)) {
            pPlayer->kill();
            pPlayer->waitForFinished(3000);
        }
        Unload(ModuleOf("sink_name=" + strSink + " "));
    }

    // The desktop: the microphone as the default input, Out A as the default output, the
    // counter into both outputs.
    void SetUpDesktop() {
        ASSERT_NO_FATAL_FAILURE(AddSink("vt_out_a", "Out_A"));
        // Out B is the output that PipeWire's session manager chooses when the default one
        // goes (the highest priority).
        ASSERT_NO_FATAL_FAILURE(AddSink("vt_out_b", "Out_B", "priority.session=3000"));
        ASSERT_NO_FATAL_FAILURE(AddSink("vt_mic_feed", "Mic_feed"));
        ASSERT_NO_FATAL_FAILURE(AddSource("vt_mic", "Microphone", "vt_mic_feed"));
        const QString strConstant = m_tmp.filePath("constant.raw");
        QFile constant(strConstant);
        ASSERT_TRUE(constant.open(QIODevice::WriteOnly));
        constant.write(QByteArray(e2e::kSignalSecs * 176400, '\x5a'));
        constant.close();
        m_strSignalB = m_tmp.filePath("counter-b.raw");
        ASSERT_TRUE(
            e2e::WriteCounterFile(m_strSignalB, kSampleRate * e2e::kSignalSecs, kOutBFirstFrame));
        if (qEnvironmentVariable("VANTOREL_TEST_SERVER") != "pipewire") {
            // PulseAudio's null sink renders as far ahead as its streams let it (up to seconds
            // while no one records its monitor, a fragment while one does), so an output's
            // counter would leap ahead when the program leaves it. A steady listener of low
            // latency on each output keeps its counter on time, as a sound card's is.
            for (const char* pszSink : {"vt_out_a", "vt_out_b", kTestSink}) {
                auto* pListener = new QProcess;
                pListener->setProcessEnvironment(m_serverEnv);
                pListener->setStandardOutputFile(QProcess::nullDevice());
                pListener->start("pacat", {"--record", "--raw", "--latency-msec=10",
                                           "--device=" + QString(pszSink) + ".monitor"});
                m_players.append(pListener);
            }
        }
        ASSERT_NO_FATAL_FAILURE(Play({{strConstant, "vt_mic_feed"},
                                      {m_strSignal, "vt_out_a"},
                                      {m_strSignalB, "vt_out_b"},
                                      {m_strSignal, kTestSink}}));
        Pactl({"set-default-source", "vt_mic"});
        Pactl({"set-default-sink", "vt_out_a"});
    }

    void WriteInput(const QByteArray& value) {
        ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
        QFile file(m_home.SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("Input=" + value + "\n");
    }

    // The program's record streams (others are the desktop's own), and the source of its one.
    QStringList ProgramStreams() {
        return PactlValues("source-outputs", "Source:", "application.name = \"Vantorel\"");
    }
    // The program's record stream by its index, for a move as the desktop's settings make it.
    QString ProgramStreamIndex() {
        return PactlValues("source-outputs", "Source Output #", "application.name = \"Vantorel\"")
            .value(0);
    }
    QString SourceIndex(const QString& strName) {
        for (const QString& strLine : Pactl({"list", "short", "sources"}).split(u'\n')) {
            if (strLine.section(u'\t', 1, 1) == strName)
                return strLine.section(u'\t', 0, 0);
        }
        return {};
    }
    QString ModuleOf(const QString& strArg) {
        for (const QString& strLine : Pactl({"list", "short", "modules"}).split(u'\n')) {
            if (strLine.contains(strArg))
                return strLine.section(u'\t', 0, 0);
        }
        return {};
    }
    bool RecordsFrom(const QString& strSource, int nTimeoutMs = 5000) {
        const QString strIndex = SourceIndex(strSource);
        return e2e::WaitFor([&] { return ProgramStreams() == QStringList{strIndex}; }, nTimeoutMs,
                            100);
    }
    // The user moves the program's stream to strSource in the desktop's sound settings; true
    // once it records from there. PipeWire's pulse service answers a move at once and sends
    // it on to the session manager over the asking client's own connection afterwards; pactl
    // disconnects at the answer, and on a loaded machine that connection can be closed before
    // the move went out: the move is lost, the stream stays where it was (seen in its log: the
    // move "done", no target ever set). A desktop's settings stay connected. So on PipeWire a
    // move that left the stream where it was is made once more, twice at most, as a user would.
    bool MoveProgramStreamTo(const QString& strSource) {
        const bool bPipeWire = qEnvironmentVariable("VANTOREL_TEST_SERVER") == "pipewire";
        const QStringList before = ProgramStreams();
        for (int nMove = 0; nMove < (bPipeWire ? 3 : 1); ++nMove) {
            if (nMove > 0 && ProgramStreams() != before)
                break; // moved somewhere: not a lost move
            if (nMove > 0)
                RecordProperty("move_asked_again", std::to_string(nMove));
            Pactl({"move-source-output", ProgramStreamIndex(), strSource});
            if (RecordsFrom(strSource, bPipeWire ? 2500 : 5000))
                return true;
        }
        return false;
    }

    // The user chooses another default output in the desktop's sound settings. On PipeWire the
    // pulse service answers this, like a move (above), before it has passed the change on over
    // pactl's own connection, which a loaded machine can close first: the default stays the old
    // one. There a change that the server does not name as its default is asked once more,
    // twice at most, as a user would.
    void SetDefaultSink(const QString& strSink) {
        const bool bPipeWire = qEnvironmentVariable("VANTOREL_TEST_SERVER") == "pipewire";
        for (int nAsk = 0; nAsk < (bPipeWire ? 3 : 1); ++nAsk) {
            if (nAsk > 0)
                RecordProperty("default_asked_again", std::to_string(nAsk));
            Pactl({"set-default-sink", strSink});
            if (!bPipeWire ||
                e2e::WaitFor([&] { return Pactl({"get-default-sink"}) == strSink; }, 1500, 100))
                return;
        }
    }

    // The main window's label that begins with strStart, once one does.
    bool WaitForLabelStart(const QString& strStart, int nTimeoutMs = 10000) {
        return e2e::WaitFor(
            [&] {
                e2e::CUiWindow window;
                if (!FindUiWindow(e2e::kMainTitle, window))
                    return false;
                for (const QString& strLabel : window.labels) {
                    if (strLabel.startsWith(strStart))
                        return true;
                }
                return false;
            },
            nTimeoutMs, 100);
    }

    // Stop and the take saved: its runs (`strRuns` describes them, cut to 800 characters), and
    // those of the counter among them, every silence between them shorter than
    // `dMaxSilenceSecs`.
    void StopAndSplitTheTake(double dMaxSilenceSecs, std::vector<e2e::CRun>& runs,
                             std::vector<e2e::CRun>& counters, std::string& strRuns) {
        ASSERT_NO_FATAL_FAILURE(StopAndSave(m_strSavedDir + "/take.wav"));
        runs = SignalRuns(m_strSavedDir + "/take.wav", strRuns);
        strRuns.resize(std::min<size_t>(strRuns.size(), 800));
        for (const e2e::CRun& run : runs) {
            if (!run.bSilence)
                counters.push_back(run);
            else
                EXPECT_LT(run.Secs(), dMaxSilenceSecs) << strRuns;
        }
    }

    QString m_strSignalB; // the counter from kOutBFirstFrame on
    QStringList m_modules;
    QList<QProcess*> m_players;
    QMap<QString, QProcess*> m_playerOf;
};

// The lost input that the status line shows, in milliseconds (whole seconds beyond 9999 ms).
double ShownLostMs(const std::string& strLabels) {
    const QRegularExpressionMatch match =
        QRegularExpression("Lost: (\\d+) (ms|s)").match(QString::fromStdString(strLabels));
    if (!match.hasMatch())
        return 0;
    return match.captured(1).toDouble() * (match.captured(2) == "s" ? 1000 : 1);
}

} // namespace

// An old settings file (no Input) records the default input. The user chooses "Sound playing on
// this computer" in Options with the keyboard; a take then follows the default output from Out
// A to Out B, back to Out A and, when Out A is removed, to the server's next default output,
// never to the microphone. Each part of the take is the counter, bit-exact; what the switches
// lost is counted as lost input, and checked against what Out A's counter ran on meanwhile. On
// PipeWire the next default output is Out B (its session manager takes the one of the highest
// priority), so what the removal lost is checked in the same way on Out B's counter; PulseAudio
// takes the first of outputs alike, the test's own, whose counter runs apart from the others'.
TEST_F(InputE2e, TheSoundPlayingFollowsTheOutputAndNeverTheMicrophone) {
    ASSERT_NO_FATAL_FAILURE(SetUpDesktop());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_mic")) << ProgramStreams().join(' ').toStdString();
    EXPECT_TRUE(WaitForLabelStart("Microphone \u00b7 ")) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "alt+o"));
    const QString strOptions = WaitForWindow("^Options$", e2e::kWindowTimeoutMs);
    ASSERT_FALSE(strOptions.isEmpty());
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strOptions, "alt+r"));
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strOptions, "Down"));
    Screenshot("options-input");
    ASSERT_NO_FATAL_FAILURE(e2e::Press(strOptions, "Return"));
    ASSERT_TRUE(RecordsFrom("vt_out_a.monitor")) << ProgramStreams().join(' ').toStdString();
    EXPECT_TRUE(WaitForLabelStart("Monitor of Out_A \u00b7 ")) << MainLabels();

    ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "Return")); // Record
    const bool bPipeWire = qEnvironmentVariable("VANTOREL_TEST_SERVER") == "pipewire";
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2.5));
    SetDefaultSink("vt_out_b");
    ASSERT_TRUE(RecordsFrom("vt_out_b.monitor")) << ProgramStreams().join(' ').toStdString();
    EXPECT_TRUE(WaitForLabelStart("Monitor of Out_B \u00b7 ")) << MainLabels();
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(5));
    const std::string strLabelsOnB = MainLabels();
    SetDefaultSink("vt_out_a");
    ASSERT_TRUE(RecordsFrom("vt_out_a.monitor")) << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(7.5));
    const std::string strLabelsSwitched = MainLabels();

    // The recorded output goes: the capture goes to the new default output's monitor.
    UnplugSink("vt_out_a");
    ASSERT_TRUE(e2e::WaitFor(
        [&] {
            const QString strDefault = Pactl({"get-default-sink"});
            return !strDefault.isEmpty() &&
                   ProgramStreams() == QStringList{SourceIndex(strDefault + ".monitor")};
        },
        5000, 100))
        << ProgramStreams().join(' ').toStdString() << " default "
        << Pactl({"get-default-sink"}).toStdString();
    const QString strNext = Pactl({"get-default-sink"});
    if (bPipeWire) {
        EXPECT_EQ(strNext, "vt_out_b");
    }
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(9.5));
    const std::string strLabels = MainLabels();
    Screenshot("after-switches");
    // No player was moved by a change of the default output.
    EXPECT_EQ(PlayerSink(m_playerOf.value("vt_out_b")), "vt_out_b");
    EXPECT_EQ(PlayerSink(m_playerOf.value(kTestSink)), kTestSink);

    // Out A's counter, Out B's, Out A's again, then the next output's: four stretches of it,
    // none of the microphone's. A switch may leave a moment of silence between them, well under
    // a block; how long it is on this machine is a figure (below), not a pass mark.
    std::string strRuns;
    std::vector<e2e::CRun> runs;
    std::vector<e2e::CRun> runsOfTheCounter;
    ASSERT_NO_FATAL_FAILURE(StopAndSplitTheTake(0.25, runs, runsOfTheCounter, strRuns));
    const std::vector<e2e::CStretch> counters = e2e::CounterStretches(runs, bPipeWire);
    ASSERT_EQ(counters.size(), 4u) << strRuns;
    for (const e2e::CStretch& counter : counters)
        EXPECT_GE(counter.Secs(), 1.5) << strRuns;
    for (const e2e::CStretch& counter : counters) {
        if (counter.tail.nAtFrame != counter.head.nAtFrame)
            RecordProperty("new_graph_dropped_cycle", strRuns);
    }
    // What the two switches over Out B and back lost: Out A's counter ran on meanwhile, by the
    // frames that the take holds from there to Out A's second run and those it lost. The lost
    // input that the status line counted is that, within the timing of the outputs' counters
    // (PulseAudio's null sinks hand them on in blocks of the listeners' 10 ms), and never more.
    const e2e::CStretch& a1 = counters[0];
    const e2e::CStretch& a2 = counters[2];
    const double dPassedMs =
        double(a2.head.nFirstIndex - a1.tail.LastIndex() - 1) * 1000 / kSampleRate;
    const double dHeldMs = double(a2.head.nAtFrame - a1.EndFrame()) * 1000 / kSampleRate;
    const double dLostMs = dPassedMs - dHeldMs;
    const double dShownMs = ShownLostMs(strLabelsSwitched);
    // On PipeWire each output is a graph driver with a clock of its own, and a moved stream
    // joins the next output's graph at its next cycle (1024 frames on the test's server): the
    // seam falls anywhere within a cycle of the counters' timing, either way, unseen by the
    // program (whose stream delivers every cycle). A figure (switch_lost_ms), within a cycle per
    // seam.
    const double dSeamMs = bPipeWire ? 1024 * 1000.0 / kSampleRate : 0;
    EXPECT_GE(dShownMs, dLostMs - 20 - 2 * dSeamMs) << strLabelsSwitched << "; " << strRuns;
    EXPECT_LE(dShownMs, dLostMs + 20 + 2 * dSeamMs) << strLabelsSwitched << "; " << strRuns;
    // The same for the switch back to Out A and Out A's removal, on Out B's counter where the
    // capture went back to Out B: what the removal lost is counted as honestly.
    const e2e::CStretch& b1 = counters[1];
    const e2e::CStretch& b2 = counters[3];
    const double dLostOnBMs =
        double(int64_t(b2.head.nFirstIndex) - int64_t(b1.tail.LastIndex()) - 1) * 1000 /
            kSampleRate -
        double(b2.head.nAtFrame - b1.EndFrame()) * 1000 / kSampleRate;
    const double dShownOnBMs = ShownLostMs(strLabels) - ShownLostMs(strLabelsOnB);
    if (strNext == "vt_out_b") {
        EXPECT_GE(dShownOnBMs, dLostOnBMs - 20 - 2 * dSeamMs) << strLabels << "; " << strRuns;
        EXPECT_LE(dShownOnBMs, dLostOnBMs + 20 + 2 * dSeamMs) << strLabels << "; " << strRuns;
        RecordProperty("switch_back_and_removal_lost_ms", std::to_string(dLostOnBMs));
        RecordProperty("switch_back_and_removal_lost_shown_ms", std::to_string(dShownOnBMs));
    }
    double dSilenceMs = 0;
    for (const e2e::CRun& run : runs)
        dSilenceMs += run.bSilence && run.nAtFrame < a2.head.nAtFrame ? run.Secs() * 1000 : 0;
    RecordProperty("switch_lost_ms", std::to_string(dLostMs / 2));
    RecordProperty("switch_silence_ms", std::to_string(dSilenceMs / 2));
    RecordProperty("switch_lost_shown_ms", std::to_string(dShownMs / 2));
    std::cout << "two switches: " << dLostMs << " ms lost, " << dSilenceMs
              << " ms of silence in the take, " << dShownMs
              << " ms counted lost; the switch back and the output's removal: " << dLostOnBMs
              << " ms lost, " << dShownOnBMs << " ms counted; " << strRuns << "\n";
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// A named source stays on that source when the default input and output change; unplugged, it
// is waited for by name (the take kept), and plugged back the take goes on after the gap.
TEST_F(InputE2e, ANamedSourceStaysAndIsWaitedForWhenUnplugged) {
    ASSERT_NO_FATAL_FAILURE(SetUpDesktop());
    // A USB headset's sound, by the name of its source.
    ASSERT_NO_FATAL_FAILURE(AddSink("vt_usb", "USB"));
    ASSERT_NO_FATAL_FAILURE(Play({{m_strSignal, "vt_usb"}}));
    Pactl({"set-default-sink", "vt_out_a"});
    ASSERT_NO_FATAL_FAILURE(WriteInput("vt_usb.monitor"));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_usb.monitor")) << ProgramStreams().join(' ').toStdString();
    EXPECT_TRUE(WaitForLabelStart("Monitor of USB \u00b7 ")) << MainLabels();
    Pactl({"set-default-source", "vt_out_b.monitor"});
    Pactl({"set-default-sink", "vt_out_b"});
    ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "Return")); // Record
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(2));
    EXPECT_EQ(ProgramStreams(), QStringList{SourceIndex("vt_usb.monitor")}) << "moved by a default";

    UnplugSink("vt_usb");
    EXPECT_TRUE(WaitForLabelStart("Waiting for \u201cMonitor of USB\u201d to come back."))
        << MainLabels();
    EXPECT_TRUE(ProgramStreams().isEmpty()) << "another source replaced it";
    Screenshot("waiting");
    ASSERT_NO_FATAL_FAILURE(AddSink("vt_usb", "USB"));
    // Its own range of the counter, so that the take tells the two players apart.
    ASSERT_NO_FATAL_FAILURE(Play({{m_strSignalB, "vt_usb"}}));
    Pactl({"set-default-sink", "vt_out_b"});
    ASSERT_TRUE(RecordsFrom("vt_usb.monitor", 10000)) << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(4));
    const std::string strLabels = MainLabels();
    // Before the unplugging and after (the player started anew): the counter, each part
    // bit-exact, the gap counted.
    // (A new stream may begin with a moment of silence.)
    std::string strRuns;
    std::vector<e2e::CRun> runs;
    std::vector<e2e::CRun> runsOfTheCounter;
    ASSERT_NO_FATAL_FAILURE(StopAndSplitTheTake(0.1, runs, runsOfTheCounter, strRuns));
    // Cycles that PipeWire dropped under load (often one of the new graph's first) are told
    // apart: each player's counter is one stretch.
    const std::vector<e2e::CStretch> counters = e2e::CounterStretches(runs);
    ASSERT_EQ(counters.size(), 2u) << strRuns;
    EXPECT_GT(ShownLostMs(strLabels), 0.0) << strLabels;
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// The user moves the program's stream in the desktop's sound settings while it records the
// default input, and the server remembers that move for the program (PulseAudio's stream
// memory, WirePlumber's restore): the default input is taken there at the next start, but a
// named source is recorded where it is named, and stays there.
TEST_F(InputE2e, ARememberedMoveCannotPullANamedSourceElsewhere) {
    ASSERT_NO_FATAL_FAILURE(SetUpDesktop());
    ASSERT_NO_FATAL_FAILURE(AddSink("vt_usb", "USB"));
    ASSERT_NO_FATAL_FAILURE(Play({{m_strSignal, "vt_usb"}}));
    // The test's PulseAudio runs without a stream memory: this scenario loads a desktop's.
    if (qEnvironmentVariable("VANTOREL_TEST_SERVER") != "pipewire") {
        ASSERT_NO_FATAL_FAILURE(Load({"module-stream-restore", "restore_device=true"}));
    }
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_mic")) << ProgramStreams().join(' ').toStdString();
    ASSERT_TRUE(MoveProgramStreamTo("vt_out_b.monitor"))
        << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());

    // Remembered: the default input starts where the user moved it.
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_out_b.monitor")) << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());

    ASSERT_NO_FATAL_FAILURE(WriteInput("vt_usb.monitor"));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_usb.monitor")) << ProgramStreams().join(' ').toStdString();
    const QStringList usb{SourceIndex("vt_usb.monitor")};
    EXPECT_FALSE(e2e::WaitFor([&] { return ProgramStreams() != usb; }, 1500, 100))
        << "pulled to " << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());

    // The memory is the server's and outlives this desktop: moved back to the default input.
    ASSERT_NO_FATAL_FAILURE(WriteSettings(30));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false));
    ASSERT_TRUE(RecordsFrom("vt_out_b.monitor")) << ProgramStreams().join(' ').toStdString();
    ASSERT_TRUE(MoveProgramStreamTo("vt_mic")) << ProgramStreams().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}

// Input values that name no source (absurdly long, control characters) are a source that is not
// there: the program starts, shows no box, names it on the status line and records nothing else.
TEST_F(InputE2e, ABadInputValueIsASourceThatIsNotThere) {
    if (qEnvironmentVariable("VANTOREL_TEST_SERVER") == "pipewire")
        GTEST_SKIP() << "the values never reach the server: once is enough";
    ASSERT_NO_FATAL_FAILURE(WriteInput(QByteArray(3000, 'x') + "\\t\\x01"));
    ASSERT_NO_FATAL_FAILURE(LaunchProgram({}, false, false));
    m_strMainWindow = WaitForWindow("^" + e2e::kMainTitle + "$", e2e::kStartTimeoutMs);
    ASSERT_FALSE(m_strMainWindow.isEmpty()) << e2e::AllWindowTitles().join(", ").toStdString();
    EXPECT_TRUE(WaitForLabelStart("Waiting for \u201cxxx")) << MainLabels();
    ExpectNoOtherWindowFor(2500, "with a bad Input");
    EXPECT_TRUE(ProgramStreams().isEmpty());
    ASSERT_NO_FATAL_FAILURE(CloseProgram());
}
