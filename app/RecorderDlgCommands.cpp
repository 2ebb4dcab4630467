// Commands that reach the main dialog from outside its window: another start of the program
// (vantorel --record, --stop, --toggle, or a plain start, which brings the window to the front).

#include "app/RecorderDlg.h"

#include <QApplication>
#include <QPushButton>

#include <vector>

void CRecorderDlg::OnInstanceCommand(EInstanceCommand eCommand) {
    if (eCommand == EInstanceCommand::Activate) {
        BringToFront(this);
        if (QWidget* pModal = QApplication::activeModalWidget(); pModal && pModal != this)
            BringToFront(pModal);
        return;
    }
    // While the recorder waits for its capture to press Record (started to record), or for the
    // disk to take the rest of a stopped take, later commands wait behind that, to be applied in
    // the order they came.
    if (m_bRecordWhenCaptureRuns || TakeEnding()) {
        m_pendingCommands.push_back(eCommand);
        return;
    }
    const bool bRecording = TakeOpen();
    if ((eCommand == EInstanceCommand::Record && bRecording) ||
        (eCommand == EInstanceCommand::Stop && !bRecording))
        return;
    // The button cannot be pressed while a box or dialog of the program is open (the save
    // dialog of the take before, Options, a message): show the user that one instead.
    if (QWidget* pModal = QApplication::activeModalWidget(); pModal && pModal != this) {
        BringToFront(pModal);
        return;
    }
    // Stopping opens the save dialog, which the user is to see and type into.
    if (bRecording)
        BringToFront(this);
    m_btnRecord->click();
}

void CRecorderDlg::OnBlockBuffered() {
    UpdateInputLineAfterBlock();
    if (!m_bRecordWhenCaptureRuns)
        return;
    m_bRecordWhenCaptureRuns = false;
    if (!TakeOpen())
        OnRecord();
    ApplyPendingCommands();
}

void CRecorderDlg::ApplyPendingCommands() {
    std::vector<EInstanceCommand> commands;
    commands.swap(m_pendingCommands);
    for (size_t i = 0; i < commands.size(); ++i) {
        // A command that ended a take waits again: the rest go behind it, in order.
        if (TakeEnding()) {
            m_pendingCommands.insert(m_pendingCommands.begin(), commands.begin() + long(i),
                                     commands.end());
            return;
        }
        OnInstanceCommand(commands[i]);
    }
}

void CRecorderDlg::BringToFront(QWidget* pWindow) {
    if (pWindow->isMinimized())
        pWindow->setWindowState(pWindow->windowState() & ~Qt::WindowMinimized);
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
}
