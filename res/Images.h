#pragma once

// The program's pictures, compiled into it as Qt resources: the application icon IDR_MAINFRAME
// (16 to 256 pixels) and the logo IDB_LOGO of the main dialog.

#include <QIcon>

// Registers the compiled-in resources and makes the dialogs show these pictures for the image
// ids of their templates. Runs by itself when the program starts (the templates call it); calling
// it again does nothing more. Returns true.
bool RegisterResourceImages();

// The picture with resource id nId (IDR_MAINFRAME, IDB_LOGO); a null icon for any other id.
QIcon LoadResourceImage(int nId);

// The application icon, IDR_MAINFRAME, in every size it is drawn in.
QIcon LoadAppIcon();
