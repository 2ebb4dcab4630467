#include "app/RecorderApp.h"

#include "app/RecorderDlg.h"
#include "platform/SingleInstance.h"
#include "platform/SourceList.h"
#include "platform/TermSignals.h"
#include "platform/WaveInSystem.h"

#include <memory>

#include <unistd.h>

int CRecorderApp::InitInstance(const CStart& start) {
    std::unique_ptr<IWaveIn> pWaveIn = CreateSystemWaveIn();
    const std::unique_ptr<ISourceList> pSources = CreateSystemSourceList();
    int nResult = 0;
    {
        CRecorderDlg dlg(*pWaveIn);
        dlg.SetSourceList(pSources.get());
        if (start.bRecordAtStart)
            dlg.RecordWhenCaptureRuns();
        QMetaObject::Connection connection;
        if (start.pServer)
            connection = QObject::connect(start.pServer, &CInstanceServer::CommandReceived, &dlg,
                                          &CRecorderDlg::OnInstanceCommand);
        // A polite kill keeps the recording. The program ends right there: the modal loops it
        // may be in (the save dialog, a question) must not go on to act on a recording that is
        // already kept, and everything else it holds goes with the process.
        CTermSignals termSignals;
        QObject::connect(&termSignals, &CTermSignals::Received, &dlg, [&dlg] {
            dlg.KeepRecordingForExit();
            ::_exit(0);
        });
        nResult = dlg.DoModal();
        QObject::disconnect(connection);
        // The disk still holds the take's last writes: the take keeps what it took, and the
        // process ends without waiting for the rest.
        if (dlg.DiskWorkLeftAtEnd())
            ::_exit(nResult == kResultNoMemory ? 1 : 0);
    }
    return nResult == kResultNoMemory ? 1 : 0;
}
