#include "platform/SaveProgress.h"

#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int kShowAfterMs = 500;
constexpr int kProgressSteps = 1000;
constexpr int kProgressUpdateMs = 100;

// What the job's thread and the waiting loop share; whichever ends last frees it.
struct CSharedJob {
    CSaveRequest request;
    CSaveControl control;
    CSaveOutcome outcome; // written by the job before bDone
    std::atomic<bool> bDone{false};
    CUniqueFd wake; // an eventfd the job signals when it ends
};

} // namespace

CSaveOutcome RunSaveJobWithProgress(QWidget* pOwner, CSaveRequest request,
                                    const QString& strLabel) {
    auto pJob = std::make_shared<CSharedJob>();
    pJob->request = std::move(request);
    pJob->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!pJob->wake.Valid()) {
        CSaveOutcome outcome;
        outcome.status = CSaveStatus::Errno(errno);
        return outcome;
    }

    QEventLoop loop;
    QSocketNotifier notifier(pJob->wake.Get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);

    try {
        std::thread([pJob] {
            pJob->outcome = RunSaveJob(pJob->request, pJob->control);
            pJob->bDone.store(true, std::memory_order_release);
            const uint64_t nOne = 1;
            (void)!::write(pJob->wake.Get(), &nOne, sizeof nOne);
        }).detach();
    } catch (const std::system_error& e) {
        CSaveOutcome outcome;
        outcome.status = CSaveStatus::Errno(e.code().value());
        return outcome;
    }

    // The progress dialog only for a job that takes longer than half a second: a quick save
    // creates no window at all, and nothing takes the focus from the main window.
    std::unique_ptr<QProgressDialog> pProgress;
    bool bCancelled = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (!pProgress) {
            pProgress = std::make_unique<QProgressDialog>(
                strLabel, QCoreApplication::translate("SaveProgress", "Cancel"), 0, kProgressSteps,
                pOwner);
            pProgress->setObjectName(QStringLiteral("saveProgress"));
            pProgress->setWindowTitle(QCoreApplication::applicationName());
            pProgress->setWindowModality(Qt::ApplicationModal);
            pProgress->setAutoClose(false);
            pProgress->setAutoReset(false);
            pProgress->setMinimumDuration(0);
            QObject::connect(pProgress.get(), &QProgressDialog::canceled, &loop, [&] {
                if (pJob->control.Cancel()) {
                    bCancelled = true;
                    loop.quit();
                }
            });
            pProgress->show();
            ticker.setInterval(kProgressUpdateMs);
        }
        if (!pProgress->wasCanceled())
            pProgress->setValue(int(pJob->control.Progress() * kProgressSteps));
    });
    ticker.start(kShowAfterMs);

    if (!pJob->bDone.load(std::memory_order_acquire))
        loop.exec();
    ticker.stop();
    if (pProgress)
        pProgress->hide();

    if (bCancelled && !pJob->bDone.load(std::memory_order_acquire)) {
        CSaveOutcome outcome;
        outcome.status = CSaveStatus::Cancelled();
        return outcome;
    }
    // The loop may also end from outside (the application quitting): the job is cancelled
    // where it still can be, and waited for where it is already putting the file in place.
    if (!pJob->bDone.load(std::memory_order_acquire) && pJob->control.Cancel()) {
        CSaveOutcome outcome;
        outcome.status = CSaveStatus::Cancelled();
        return outcome;
    }
    while (!pJob->bDone.load(std::memory_order_acquire)) {
        QEventLoop wait;
        QSocketNotifier again(pJob->wake.Get(), QSocketNotifier::Read);
        QObject::connect(&again, &QSocketNotifier::activated, &wait, &QEventLoop::quit);
        QTimer::singleShot(kProgressUpdateMs, &wait, &QEventLoop::quit);
        if (!pJob->bDone.load(std::memory_order_acquire))
            wait.exec();
    }
    return pJob->outcome;
}
