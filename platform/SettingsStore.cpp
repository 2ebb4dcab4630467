#include "platform/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <limits>

#include <sys/stat.h>

namespace {

// Constructed for every call: QSettings looks its location up at construction, so a new
// location set with QSettings::setPath applies from the next call on.
class CStore : public QSettings {
public:
    CStore() : QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quenbrook", "Vantorel") {}
};

// The decimal digits of an integer that fits 32 unsigned bits; empty for any other.
QString NumberText(const QVariant& value) {
    bool bOk = false;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qlonglong n = value.toLongLong(&bOk);
#ifdef Q_OS_WIN
        // A REG_DWORD comes back as a signed 32-bit int; its 4 bytes are the unsigned value.
        if (bOk && value.typeId() == QMetaType::Int)
            return QString::number(static_cast<uint32_t>(static_cast<int32_t>(n)));
#endif
        if (bOk && n >= 0 && n <= qlonglong{std::numeric_limits<uint32_t>::max()})
            return QString::number(n);
        return {};
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong(&bOk);
        if (bOk && n <= qulonglong{std::numeric_limits<uint32_t>::max()})
            return QString::number(n);
        return {};
    }
    default:
        return {};
    }
}

bool Write(const char* pszName, const QVariant& value) {
    if (!StoreIsUsable())
        return false;
    CStore store;
    // Checked first so that a store known to be read-only gets no pending change at all.
    if (!store.isWritable())
        return false;
    const QString strName = QString::fromUtf8(pszName);
    const bool bHad = store.contains(strName);
    const QVariant oldValue = store.value(strName);
    store.setValue(strName, value);
    store.sync();
    if (store.status() == QSettings::NoError)
        return true;
    // QSettings keeps an unsaved change in a cache of the file that it shares across the
    // process, where later reads would find it, and retries it at later syncs: put the old
    // value back there, so that both match what the file still holds.
    if (bHad)
        store.setValue(strName, oldValue);
    else
        store.remove(strName);
    return false;
}

} // namespace

bool StoreReadValue(const char* pszName, std::string& strValue) {
    if (!StoreIsUsable())
        return false;
    CStore store;
    // The status is not examined: QSettings reports a file's format error only to the first
    // object that parses it after a change, so it cannot decide a read. A file that is partly
    // garbage gives the values it holds in readable lines, and the caller checks each value.
    const QVariant value = store.value(QString::fromUtf8(pszName));
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::QString) {
        strValue = value.toString().toStdString();
        return true;
    }
    const QString strNumber = NumberText(value);
    if (strNumber.isEmpty())
        return false;
    strValue = strNumber.toStdString();
    return true;
}

bool StoreWriteText(const char* pszName, const std::string& strText) {
    return Write(pszName, QString::fromStdString(strText));
}

bool StoreWriteNumber(const char* pszName, uint32_t nValue) {
    return Write(pszName, QVariant::fromValue(nValue));
}

std::string StoreLocation() {
#ifdef Q_OS_WIN
    return CStore().fileName().toStdString();
#else
    // Where QSettings keeps the native user file, found without constructing one: its
    // construction reads the file, which must not happen before StoreIsUsable has looked at it.
    return QFile::encodeName(
               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/Quenbrook/Vantorel.conf"))
        .toStdString();
#endif
}

bool StoreIsUsable() {
    struct stat st {};
    const std::string strPath = StoreLocation();
    if (::stat(strPath.c_str(), &st) != 0)
        return true; // missing: created at the first write
    return S_ISREG(st.st_mode);
}
