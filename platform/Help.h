#pragma once

// The program's help: the page Vantorel.html, which lies beside the program file, or, for an
// installed program, in its share directory (../share/vantorel/ from the program's folder). It
// opens in the desktop's web browser. When it cannot be found or opened, a message box owned by
// pParent says so.

#include <QString>

class QWidget;

constexpr const char* kszHelpFileName = "Vantorel.html";

// The full path of the help page for a program in strProgramDir; empty when there is none.
QString FindHelpFile(const QString& strProgramDir);

// Opens the help page, at the anchor strAnchor when given ("topic-a", "topic-b").
void ShowHelp(QWidget* pParent, const QString& strAnchor = QString());
// The same for a program in strProgramDir.
void ShowHelpFrom(QWidget* pParent, const QString& strProgramDir, const QString& strAnchor);
