#pragma once

// Runs a save job (platform/SaveJob.h) on a thread of its own while the user-interface thread
// goes on handling events in a nested loop, as a modal box does: the capture and every block
// arrival go on throughout. A job that takes longer than half a second shows an
// application-modal progress dialog (object name "saveProgress") with the percentage and
// Cancel.
//
// Cancel returns at once with a cancelled outcome, also when the job is blocked in a write to a
// frozen disk: the job then ends by itself once the disk answers, removes its part file and
// touches neither the target nor the recording. Once the job has begun to put the new file in
// place, Cancel no longer takes effect and the job's own outcome is returned.

#include "platform/SaveJob.h"

#include <QString>

class QWidget;

CSaveOutcome RunSaveJobWithProgress(QWidget* pOwner, CSaveRequest request, const QString& strLabel);
