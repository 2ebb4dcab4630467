#pragma once

// A modal-UI seam for tests: every message box, save dialog and folder browser is answered from
// a queue of scripted answers, and every call is recorded. Constructing it installs it
// (SetModalUi); destroying it restores the seam that was there before.
//
// An answer is a callable that receives the call (a copy: the record keeps the request as it was
// made), sets strChosen for a chooser (and for the save dialog may set ofn.nFilterIndex, the
// filter the user picked) and returns the result; it may first spin a
// nested QEventLoop (see SpinThen) to stand for the modal loop in which posted events keep being
// handled. A call for which no answer is queued, or whose kind differs from the one the answer
// expects, is recorded as a failure (Failures()) and answered "cancel" (IDOK for a message box
// with one button, IDNO for Yes/No, false for the choosers); tests assert that there were none.
// Tests that would rather stop at once construct it with EUnexpected::Abort; past
// kMaxUnexpected unexpected calls it stops in any case (the code under test keeps asking).

#include "platform/DialogTemplate.h"
#include "platform/ModalUi.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QWidget;

enum class EModalKind { MessageBox, SaveFile, BrowseFolder };

// One call of the seam, as made and as answered.
struct CModalCall {
    EModalKind eKind = EModalKind::MessageBox;
    QWidget* pOwner = nullptr;
    QString strText;    // the message; the browser's title
    QString strCaption; // the message box's caption
    unsigned nType = 0; // the message box's MB_ flags
    OPENFILENAME ofn;   // the save request as made
    QString strPath;    // the browser's start path as passed
    // The answer: what the callable returned (IDOK/IDYES/IDNO; non-zero for a chosen file or
    // folder, 0 for cancel) and the chosen full path or folder, which the callable sets.
    int nResult = 0;
    QString strChosen;
};

class CScriptedModalUi final : public IModalUi {
public:
    using Answer = std::function<int(CModalCall& call)>;
    enum class EUnexpected { Record, Abort };
    static constexpr qsizetype kMaxUnexpected = 100;

    explicit CScriptedModalUi(EUnexpected eUnexpected = EUnexpected::Record);
    ~CScriptedModalUi() override;
    CScriptedModalUi(const CScriptedModalUi&) = delete;
    CScriptedModalUi& operator=(const CScriptedModalUi&) = delete;

    // Queues an answer for the next call, which must be of kind eKind.
    void Expect(EModalKind eKind, Answer fnAnswer);
    // Shorthands for the common answers.
    void ExpectMessage(int nAnswer = IDOK);
    void ExpectSave(const QString& strChosenPath); // the user picks this path
    void ExpectSaveCancel();
    void ExpectBrowse(const QString& strChosenFolder);
    void ExpectBrowseCancel();

    // An answer that first runs a nested event loop until fnUntil() holds (checked every few
    // milliseconds) or nTimeoutMs pass, then answers with fnThen.
    static Answer SpinThen(std::function<bool()> fnUntil, int nTimeoutMs, Answer fnThen);
    static Answer Reply(int nResult);

    const std::deque<CModalCall>& Calls() const noexcept { return m_calls; }
    const QStringList& Failures() const noexcept { return m_failures; }
    size_t PendingAnswers() const noexcept { return m_answers.size(); }

    int MessageBox(QWidget* pOwner, const QString& strText, const QString& strCaption,
                   unsigned nType) override;
    bool GetSaveFileName(OPENFILENAME& ofn) override;
    bool BrowseForFolder(QWidget* pOwner, const QString& strTitle, QString& strPath) override;

private:
    struct CQueued {
        EModalKind eKind;
        Answer fnAnswer;
    };

    // Records the call, answers it from the queue and stores the answer in the record.
    CModalCall Dispatch(CModalCall call);
    void Unexpected(const QString& strWhat);

    std::deque<CQueued> m_answers;
    std::deque<CModalCall> m_calls; // references stay valid while nested calls are added
    QStringList m_failures;
    EUnexpected m_eUnexpected;
    IModalUi* m_pPrevious; // the seam to restore
};
