#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QDBusMessage;

namespace e2e {

// What the program shows, read as a screen reader reads it: the program's Qt finds its
// accessibility bus through "org.a11y.Bus" on its session bus, here a private daemon that this
// test also answers for (with the daemon's own address), so one bus carries both. Each
// top-level window is a child of the application's root; labels and buttons carry their texts
// as accessible names.

// A top-level window: its title, its role ("dialog", "alert", ...) and the texts of its labels
// and push buttons, in the order of the accessible tree.
struct CUiWindow {
    QString strTitle;
    QString strRole;
    QStringList labels;
    QStringList buttons;
};

class CA11yBusService;

class CAccessibility {
public:
    CAccessibility();
    CAccessibility(const CAccessibility&) = delete;
    CAccessibility& operator=(const CAccessibility&) = delete;
    ~CAccessibility();

    // Starts the bus daemon, with its configuration and socket in strDir, and serves
    // org.a11y.Bus on it; strError says why when it fails.
    bool Start(const QString& strDir, std::string& strError);
    void Stop();

    // Makes a program started with `env` publish its windows on this bus.
    void AddTo(QProcessEnvironment& env) const;

    // The program's top-level windows as its accessibility interface shows them; empty until
    // the program has joined the bus.
    std::vector<CUiWindow> Windows(qint64 nPid);

private:
    static constexpr const char* kConnectionName = "vantorel-e2e-a11y";
    static constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
    static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

    QDBusMessage Call(const QString& strService, const QString& strPath, const QString& strIface,
                      const QString& strMember, const QVariantList& args = {});

    QStringList Children(const QString& strService, const QString& strPath);

    QString Name(const QString& strService, const QString& strPath);

    QString RoleName(const QString& strService, const QString& strPath);

    void Collect(const QString& strService, const QString& strPath, CUiWindow& window, int nDepth,
                 int& nBudget);

    // The program's connection that serves the accessible tree (it has two on this bus: the
    // session one and the accessibility one).
    QString ProgramService(qint64 nPid);

    QProcess m_daemon;
    QString m_strAddress;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<CA11yBusService> m_pService;
    std::map<qint64, QString> m_services;
};

} // namespace e2e
