#include "app/RecorderApp.h"

#include "app/RecorderDlg.h"
#include "platform/SingleInstance.h"
#include "platform/WaveInPortAudio.h"

#include <memory>

int CRecorderApp::InitInstance(const CStart& start) {
    std::unique_ptr<IWaveIn> pWaveIn = CreatePortAudioWaveIn();
    int nResult = 0;
    {
        CRecorderDlg dlg(*pWaveIn);
        if (start.bRecordAtStart)
            dlg.RecordWhenCaptureRuns();
        QMetaObject::Connection connection;
        if (start.pServer)
            connection = QObject::connect(start.pServer, &CInstanceServer::CommandReceived, &dlg,
                                          &CRecorderDlg::OnInstanceCommand);
        nResult = dlg.DoModal();
        QObject::disconnect(connection);
    }
    return nResult == kResultNoMemory || nResult == kResultNoCapture ? 1 : 0;
}
