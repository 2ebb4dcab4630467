/*
 * Builds the About box from the dialog template g_dlgAbout.
 */
#include "app/AboutDlg.h"

#include "res/Templates.h"

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(g_dlgAbout, pParent) {}
