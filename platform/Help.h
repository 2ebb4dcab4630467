#pragma once

// The program's help: the page Vantorel.html, which lies beside the program file, or, for an
// installed program, in its share directory (../share/vantorel/ from the program's folder). It
// opens in a help window of the program's own, so that it needs no web browser: the page's links
// to its topics move within that window, links to anything else go to the desktop. One help
// window at a time; asking again brings it to the front at the new topic. When the page cannot
// be found, a message box owned by pParent says so.

#include <QString>

class QTextBrowser;
class QWidget;

constexpr const char* kszHelpFileName = "Vantorel.html";

// The full path of the help page for a program in strProgramDir; empty when there is none.
QString FindHelpFile(const QString& strProgramDir);

// Opens the help page, at the anchor strAnchor when given ("topic-a", "topic-b").
void ShowHelp(QWidget* pParent, const QString& strAnchor = QString());
// The same for a program in strProgramDir.
void ShowHelpFrom(QWidget* pParent, const QString& strProgramDir, const QString& strAnchor);

// The page's view in the help window that is open; null when none is.
QTextBrowser* HelpBrowser();
