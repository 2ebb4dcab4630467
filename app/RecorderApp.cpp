#include "app/RecorderApp.h"

#include "app/RecorderDlg.h"
#include "platform/WaveInSystem.h"

#include <memory>

int CRecorderApp::InitInstance() {
    std::unique_ptr<IWaveIn> pWaveIn = CreateSystemWaveIn();
    int nResult = 0;
    {
        CRecorderDlg dlg(*pWaveIn);
        nResult = dlg.DoModal();
    }
    return nResult == kResultNoMemory || nResult == kResultNoCapture ? 1 : 0;
}
