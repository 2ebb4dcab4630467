/*
 * Answers modal calls from a script instead of showing dialogs. Each override packs its arguments
 * into a CModalCall and passes it to Dispatch, which logs it, runs the answer at the front of the
 * queue and returns the answered copy, from which the override fills the caller's out parameters.
 * Answers are consumed strictly in the order they were queued, whatever their kind, so a test must
 * queue them in the order the dialogs will appear.
 */
#include "platform/ModalUiScripted.h"

#include "platform/Dialog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

const char* KindName(EModalKind eKind) {
    switch (eKind) {
    case EModalKind::MessageBox:
        return "message box";
    case EModalKind::SaveFile:
        return "save dialog";
    case EModalKind::BrowseFolder:
        return "folder browser";
    }
    return "?";
}

// The answer of a call nobody expected: the way out that changes nothing.
int CancelAnswer(const CModalCall& call) {
    if (call.eKind != EModalKind::MessageBox)
        return 0;
    // The mask drops the icon and default-button bits, so MB_YESNO combined with an icon still
    // compares equal and gives IDNO.
    return (call.nType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

QString Describe(const CModalCall& call) {
    switch (call.eKind) {
    case EModalKind::MessageBox:
        return QStringLiteral("message box \"%1\" (caption \"%2\")")
            .arg(call.strText, call.strCaption);
    case EModalKind::SaveFile:
        return QStringLiteral("save dialog in \"%1\"").arg(call.ofn.strInitialDir);
    case EModalKind::BrowseFolder:
        return QStringLiteral("folder browser \"%1\"").arg(call.strText);
    }
    return QString();
}

} // namespace

// The initialiser reads ModalUi() before the body installs this object; in the other order
// m_pPrevious would point at the object itself.
CScriptedModalUi::CScriptedModalUi(EUnexpected eUnexpected)
    : m_eUnexpected(eUnexpected), m_pPrevious(&ModalUi()) {
    SetModalUi(this);
}

// The saved pointer is put back unconditionally, so overlapping instances have to be destroyed in
// reverse order of construction.
CScriptedModalUi::~CScriptedModalUi() {
    SetModalUi(m_pPrevious);
}

void CScriptedModalUi::Expect(EModalKind eKind, Answer fnAnswer) {
    m_answers.push_back({eKind, std::move(fnAnswer)});
}

void CScriptedModalUi::ExpectMessage(int nAnswer) {
    Expect(EModalKind::MessageBox, Reply(nAnswer));
}

void CScriptedModalUi::ExpectSave(const QString& strChosenPath) {
    // The path is captured by value because the answer runs later, when the caller's string may be
    // gone.
    Expect(EModalKind::SaveFile, [strChosenPath](CModalCall& call) {
        call.strChosen = strChosenPath;
        return 1;
    });
}

void CScriptedModalUi::ExpectSaveCancel() {
    Expect(EModalKind::SaveFile, Reply(0));
}

void CScriptedModalUi::ExpectBrowse(const QString& strChosenFolder) {
    Expect(EModalKind::BrowseFolder, [strChosenFolder](CModalCall& call) {
        call.strChosen = strChosenFolder;
        return 1;
    });
}

void CScriptedModalUi::ExpectBrowseCancel() {
    Expect(EModalKind::BrowseFolder, Reply(0));
}

CScriptedModalUi::Answer CScriptedModalUi::SpinThen(std::function<bool()> fnUntil, int nTimeoutMs,
                                                    Answer fnThen) {
    return
        [fnUntil = std::move(fnUntil), nTimeoutMs, fnThen = std::move(fnThen)](CModalCall& call) {
            QEventLoop loop;
            QTimer poll;
            QElapsedTimer clock;
            clock.start();
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                // An empty fnUntil never holds, so then only the timeout ends the loop.
                if ((fnUntil && fnUntil()) || clock.elapsed() >= nTimeoutMs)
                    loop.quit();
            });
            poll.start(2);
            // A condition that already holds skips the loop altogether, and no posted events are
            // handled here. fnThen answers after a timeout too, and the timeout is not recorded as
            // a failure.
            if (!(fnUntil && fnUntil()))
                loop.exec(QEventLoop::DialogExec);
            return fnThen(call);
        };
}

CScriptedModalUi::Answer CScriptedModalUi::Reply(int nResult) {
    return [nResult](CModalCall&) { return nResult; };
}

void CScriptedModalUi::Unexpected(const QString& strWhat) {
    // Appended before the limit is tested, so in Record mode 100 failures are kept and the 101st
    // aborts.
    m_failures.append(strWhat);
    // A question that returns to a dialog on "cancel" (No brings the save dialog back) would
    // otherwise ask for ever once the script has run out.
    if (m_eUnexpected == EUnexpected::Abort || m_failures.size() > kMaxUnexpected) {
        std::fprintf(stderr, "CScriptedModalUi: %s\n", qPrintable(strWhat));
        std::abort();
    }
}

CModalCall CScriptedModalUi::Dispatch(CModalCall call) {
    // The index is remembered because an answer may spin an event loop that makes further calls:
    // if this call is entry 0 and a nested one becomes entry 1, the result below must still go to
    // entry 0, not to the last.
    const size_t nIndex = m_calls.size();
    m_calls.push_back(call);
    if (m_answers.empty()) {
        Unexpected(QStringLiteral("unexpected %1").arg(Describe(call)));
        call.nResult = CancelAnswer(call);
    } else {
        // Taken off the queue before it runs, so that a nested call gets the next answer and not
        // this one again. An answer of the wrong kind is used up as well.
        CQueued queued = std::move(m_answers.front());
        m_answers.pop_front();
        if (queued.eKind != call.eKind) {
            Unexpected(QStringLiteral("expected a %1, got %2")
                           .arg(QString::fromLatin1(KindName(queued.eKind)), Describe(call)));
            call.nResult = CancelAnswer(call);
        } else {
            call.nResult = queued.fnAnswer(call);
        }
    }
    m_calls[nIndex].nResult = call.nResult;
    m_calls[nIndex].strChosen = call.strChosen;
    return call;
}

int CScriptedModalUi::MessageBox(QWidget* pOwner, const QString& strText, const QString& strCaption,
                                 unsigned nType) {
    CModalCall call;
    call.eKind = EModalKind::MessageBox;
    call.pOwner = pOwner;
    call.strText = strText;
    call.strCaption = strCaption;
    call.nType = nType;
    return Dispatch(std::move(call)).nResult;
}

bool CScriptedModalUi::GetSaveFileName(OPENFILENAME& ofn) {
    CModalCall call;
    call.eKind = EModalKind::SaveFile;
    call.pOwner = ofn.hwndOwner;
    call.ofn = ofn;
    const CModalCall answered = Dispatch(std::move(call));
    // On cancel the caller's request stays untouched; any non-zero result counts as a chosen file.
    if (answered.nResult == 0)
        return false;
    ofn.strFile = answered.strChosen;
    // The filter the user picked: an answer may change it in its copy of the request.
    ofn.nFilterIndex = answered.ofn.nFilterIndex;
    return true;
}

bool CScriptedModalUi::BrowseForFolder(QWidget* pOwner, const QString& strTitle, QString& strPath) {
    CModalCall call;
    call.eKind = EModalKind::BrowseFolder;
    call.pOwner = pOwner;
    call.strText = strTitle;
    call.strPath = strPath;
    const CModalCall answered = Dispatch(std::move(call));
    if (answered.nResult == 0)
        return false;
    strPath = answered.strChosen;
    return true;
}
