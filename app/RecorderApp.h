#pragma once

// The application: runs the main dialog modally and ends the program when it closes.

class CInstanceServer;

class CRecorderApp {
public:
    // How this run was asked for: the socket on which later starts send their commands (null
    // for a recorder started beside another one), and whether to record as soon as the capture
    // runs.
    struct CStart {
        CInstanceServer* pServer = nullptr;
        bool bRecordAtStart = false;
    };

    // Runs the main dialog to its end. Returns the process's exit status: 0 after a normal
    // close, non-zero when the program could not start (no memory for the ring, no capture).
    int InitInstance(const CStart& start);
};
