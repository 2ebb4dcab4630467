#pragma once

// The application: runs the main dialog modally and ends the program when it closes.

class CRecorderApp {
public:
    // Runs the main dialog to its end. Returns the process's exit status: 0 after a normal
    // close, non-zero when the program could not start (no memory for the ring, no capture).
    int InitInstance();
};
