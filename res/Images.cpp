#include "res/Images.h"

#include "platform/Dialog.h"
#include "res/Resource.h"

#include <QString>

// Q_INIT_RESOURCE names a function at global scope, so it is wrapped here.
static void InitVantorelResources() {
    Q_INIT_RESOURCE(vantorel);
}

bool RegisterResourceImages() {
    // Calling the resource initialiser references the compiled resource data, so a static link
    // keeps it even though nothing else names it; registering twice is harmless.
    InitVantorelResources();
    SetDialogImageLoader(&LoadResourceImage);
    return true;
}

QIcon LoadAppIcon() {
    QIcon icon;
    for (const int nSize : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/vantorel/icons/vantorel-%1.png").arg(nSize),
                     QSize(nSize, nSize));
    return icon;
}

QIcon LoadResourceImage(int nId) {
    switch (nId) {
    case IDR_MAINFRAME:
        return LoadAppIcon();
    case IDB_LOGO: {
        QIcon icon;
        icon.addFile(QStringLiteral(":/vantorel/logo.png"), QSize(136, 126));
        icon.addFile(QStringLiteral(":/vantorel/logo@2x.png"), QSize(272, 252));
        return icon;
    }
    default:
        return QIcon();
    }
}
