/*
 * Runs a private D-Bus daemon and reads a program's windows over it through the AT-SPI interface.
 * Start launches the daemon, learns its address and connects to it; AddTo then hands that address
 * to the program to be launched. Windows finds the program's connection by process id and walks
 * its accessible tree with blocking calls. Start has to succeed before AddTo or Windows, because
 * the address and the connection come from it.
 */
#include "tests/support/e2e/Accessibility.h"

#include "tests/support/e2e/Process.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>

namespace e2e {

// Answers GetAddress with the address of the bus it is served on. A program that asks its session
// bus where the accessibility bus is gets sent back to the same daemon.
class CA11yBusService final : public QDBusVirtualObject {
public:
    explicit CA11yBusService(QString strAddress) : m_strAddress(std::move(strAddress)) {}
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false tells QtDBus that the call was not handled here, so the caller gets an
        // error reply rather than waiting for its timeout.
        if (message.member() != QLatin1String("GetAddress"))
            return false;
        connection.send(message.createReply(m_strAddress));
        return true;
    }

private:
    QString m_strAddress;
};

CAccessibility::CAccessibility() = default;

CAccessibility::~CAccessibility() {
    Stop();
}

// Each failure returns at once with strError set and leaves what was already started in place;
// Stop, which the destructor also calls, copes with such a half-finished start.
bool CAccessibility::Start(const QString& strDir, std::string& strError) {
    const QString strConfig = strDir + "/a11y-bus.conf";
    QFile config(strConfig);
    if (!config.open(QIODevice::WriteOnly)) {
        strError = "cannot write " + strConfig.toStdString();
        return false;
    }
    // A bus of this test's own: no service activation, so nothing else is started on it.
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>session</type><keep_umask/>"
                       "<listen>unix:path=%1/a11y-bus</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(strDir)
            .toUtf8());
    // Closing flushes the text to disk, which must happen before the daemon reads the file.
    config.close();

    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    EndWithThisProcess(m_daemon);
    // With --nofork the daemon stays the direct child that m_daemon controls, so Stop can end it.
    // Descriptor 1 sends the address to standard output, where the loop below reads it.
    m_daemon.start("dbus-daemon", {"--config-file=" + strConfig, "--nofork", "--print-address=1"});
    if (!m_daemon.waitForStarted(5000)) {
        strError = "dbus-daemon did not start (is it installed?)";
        return false;
    }
    // The address may arrive in pieces, so output is gathered until a line end shows it is
    // complete, in waits of at most 100 ms and for about 5 s in all.
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < 5000) {
        m_daemon.waitForReadyRead(100);
        line += m_daemon.readAllStandardOutput();
    }
    m_strAddress = QString::fromUtf8(line).trimmed();
    if (m_strAddress.isEmpty()) {
        strError = "dbus-daemon gave no address";
        return false;
    }
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_strAddress, kConnectionName));
    m_pService = std::make_unique<CA11yBusService>(m_strAddress);
    // connectToBus returns an object even when the connection failed, so isConnected has to be
    // asked first.
    if (!m_bus->isConnected() || !m_bus->registerService("org.a11y.Bus") ||
        !m_bus->registerVirtualObject("/org/a11y/bus", m_pService.get())) {
        strError = "cannot serve org.a11y.Bus on the private bus";
        return false;
    }
    return true;
}

// May be called repeatedly or after a failed Start. The object is unregistered before m_pService
// is destroyed, so the bus never holds a pointer to a dead handler. The local QDBusConnection is
// dropped before disconnectFromBus, since an open connection lives on while references to it
// remain.
void CAccessibility::Stop() {
    if (m_bus) {
        m_bus->unregisterObject("/org/a11y/bus");
        m_bus.reset();
        QDBusConnection::disconnectFromBus(kConnectionName);
    }
    m_pService.reset();
    if (m_daemon.state() != QProcess::NotRunning) {
        // Asks politely first and kills only a daemon that is still running after 3 s.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

// The session address brings the program to the private daemon, and the second variable turns Qt's
// accessibility on without a screen reader. An inherited AT_SPI_BUS_ADDRESS would take precedence
// over asking org.a11y.Bus, so it is removed.
void CAccessibility::AddTo(QProcessEnvironment& env) const {
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_strAddress);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.remove("AT_SPI_BUS_ADDRESS");
}

std::vector<CUiWindow> CAccessibility::Windows(qint64 nPid) {
    std::vector<CUiWindow> windows;
    const QString strService = ProgramService(nPid);
    if (strService.isEmpty())
        return windows;
    // One budget of 400 visited elements is shared by all windows of a call, which bounds the
    // number of blocking round trips. Once it is used up, later windows still get their title and
    // role, but no texts.
    int nBudget = 400;
    for (const QString& strPath : Children(strService, kRoot)) {
        CUiWindow window;
        window.strTitle = Name(strService, strPath);
        window.strRole = RoleName(strService, strPath);
        Collect(strService, strPath, window, 0, nBudget);
        windows.push_back(window);
    }
    return windows;
}

QDBusMessage CAccessibility::Call(const QString& strService, const QString& strPath,
                                  const QString& strIface, const QString& strMember,
                                  const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(strService, strPath, strIface, strMember);
    message.setArguments(args);
    // Blocks for up to 3 s. A failure or timeout comes back as a message of another type than
    // ReplyMessage, which is what the callers test for.
    return m_bus->call(message, QDBus::Block, 3000);
}

QStringList CAccessibility::Children(const QString& strService, const QString& strPath) {
    QStringList paths;
    const QDBusMessage reply = Call(strService, strPath, kAccessible, "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return paths;
    // The reply is an array of (bus name, object path) pairs. Only the path is kept, as the
    // children are then queried on the same service as their parent.
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString strName;
        QDBusObjectPath path;
        arg.beginStructure();
        arg >> strName >> path;
        arg.endStructure();
        paths.append(path.path());
    }
    arg.endArray();
    return paths;
}

QString CAccessibility::Name(const QString& strService, const QString& strPath) {
    const QDBusMessage reply = Call(strService, strPath, "org.freedesktop.DBus.Properties", "Get",
                                    {QString(kAccessible), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    // Properties.Get wraps its result in a variant, so the string has to be unwrapped twice.
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

QString CAccessibility::RoleName(const QString& strService, const QString& strPath) {
    const QDBusMessage reply = Call(strService, strPath, kAccessible, "GetRoleName");
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().at(0).toString()
               : QString();
}

// Walks depth first, so texts are appended in tree order. Labels and buttons are leaves here; any
// other element is only searched for more of them. The window itself is depth 0, and depth 4 is
// the last one whose children are read, so texts up to five levels below the window are found.
void CAccessibility::Collect(const QString& strService, const QString& strPath, CUiWindow& window,
                             int nDepth, int& nBudget) {
    if (nDepth > 4)
        return;
    for (const QString& strChild : Children(strService, strPath)) {
        if (--nBudget < 0)
            return;
        const QString strRole = RoleName(strService, strChild);
        if (strRole == QLatin1String("label"))
            window.labels.append(Name(strService, strChild));
        else if (strRole == QLatin1String("push button"))
            window.buttons.append(Name(strService, strChild));
        else
            Collect(strService, strChild, window, nDepth + 1, nBudget);
    }
}

// A found connection is remembered per process id. A failed search is not, so a caller can poll
// until the program has joined the bus.
QString CAccessibility::ProgramService(qint64 nPid) {
    const auto it = m_services.find(nPid);
    if (it != m_services.end())
        return it->second;
    const QDBusMessage names =
        Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty())
        return QString();
    for (const QString& strName : names.arguments().at(0).toStringList()) {
        // Unique connection names start with a colon. Well-known names are only aliases for them,
        // and this test's own connection is not a candidate.
        if (!strName.startsWith(u':') || strName == m_bus->baseService())
            continue;
        const QDBusMessage pid =
            Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", {strName});
        if (pid.type() != QDBusMessage::ReplyMessage || pid.arguments().isEmpty() ||
            pid.arguments().at(0).toLongLong() != nPid)
            continue;
        // The process id alone can match several connections of the program; the one that answers
        // for the accessible root is the one wanted.
        const QDBusMessage probe = Call(strName, kRoot, kAccessible, "GetChildren");
        if (probe.type() == QDBusMessage::ReplyMessage) {
            m_services[nPid] = strName;
            return strName;
        }
    }
    return QString();
}

} // namespace e2e
