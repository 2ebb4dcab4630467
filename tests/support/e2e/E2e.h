#pragma once

// The end-to-end test harness: everything a scenario with the built program or the real sound
// server needs, so that a test file holds scenarios and no plumbing.
//
// Adding a scenario file
// ----------------------
// 1. Put the file in an end-to-end folder (tests/e2e_app, tests/e2e_faults, or a new
//    tests/e2e_<area>/ with a CMakeLists.txt; tests/CMakeLists.txt picks up every folder).
// 2. Register it in that folder's CMakeLists.txt:
//        vantorel_add_e2e_test(NAME test_<area>_e2e SOURCES MyScenariosE2eTest.cpp
//                              PROPERTIES TIMEOUT 180)
//    (see tests/e2e/CMakeLists.txt). It links this library (vantorel_e2e_support) and the
//    shared main, builds the program first, runs every gtest case under CTest with the private
//    PulseAudio server and Xvfb display (FIXTURES_REQUIRED e2e_services, one e2e test at a time,
//    label "e2e"). Add LIBS for more (vantorel_platform_wavein to capture in the test itself).
//    For a window on the display in the test process itself add
//    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=xcb; the program gets xcb by itself.
// 3. In the file: #include "tests/support/e2e/E2e.h", and
//        class MyE2e : public e2e::CProgramTest {};
//        TEST_F(MyE2e, SomethingAUserDoes) {
//            ASSERT_NO_FATAL_FAILURE(WriteSettings(30));     // 30-second window, m_strRecDir
//            ASSERT_NO_FATAL_FAILURE(StartPlayer());         // the counter into the sink
//            ASSERT_NO_FATAL_FAILURE(LaunchProgram());       // window shown, capture steady
//            ASSERT_NO_FATAL_FAILURE(e2e::Press(m_strMainWindow, "Return")); // Record
//            ASSERT_NO_FATAL_FAILURE(WaitForRecordedSecs(3));
//            ASSERT_NO_FATAL_FAILURE(StopAndSave(m_strSavedDir + "/take.wav"));
//            e2e::ExpectCounterWav(e2e::InspectWav(m_strSavedDir + "/take.wav"), 2.0, "take");
//            EXPECT_TRUE(WaitForLabel(e2e::kMainTitle, e2e::kIdleStatusText, 5000));
//            ASSERT_NO_FATAL_FAILURE(CloseProgram());        // Escape, exit 0, quiet stderr
//        }
//    Set m_strScreenshotDir in the fixture's constructor for screenshots of a folder of their
//    own (default <build>/screenshots).
//
// The parts, each usable alone (a test with a timing of its own takes the pieces it needs):
//   Wait.h          Now(), Pump(ms), WaitFor(pred, timeoutMs, pollMs): waits that run the
//                   event loop (namespace e2e; tests/support/EventLoop.h has the unit tests' own)
//   Process.h       HasServices(), TestSink(), ServicesScript(), ProgramPath(), ScreenshotRoot();
//                   RunCommand() for tools; EndWithThisProcess(); CPrivateHome (home and
//                   settings directories, WriteSettings, ProgramEnvironment)
//   Display.h       the program's windows by title (Windows, WaitForWindow, WindowTitles),
//                   Press/Type (XTEST through xdotool), Screenshot
//   Accessibility.h CAccessibility: a private AT-SPI bus; the program's windows with the texts
//                   of their labels and buttons (CUiWindow)
//   Signal.h        the counter-coded signal (CounterSignal.h): WriteCounterFile, CSignalPlayer
//                   (pacat from a file), CCounterStream (endless, low latency, for timing)
//   Wav.h           InspectWav (header against length and format, silence, the counter frame by
//                   frame), ExpectCounterWav, ReadLe16/ReadLe32
//   ProgramTest.h   CProgramTest, the fixture above: program, player, own sound server, windows,
//                   texts, temporary files, save dialog

#include "tests/support/e2e/Accessibility.h"
#include "tests/support/e2e/CounterSignal.h"
#include "tests/support/e2e/Display.h"
#include "tests/support/e2e/Process.h"
#include "tests/support/e2e/ProgramTest.h"
#include "tests/support/e2e/Signal.h"
#include "tests/support/e2e/Wait.h"
#include "tests/support/e2e/Wav.h"
