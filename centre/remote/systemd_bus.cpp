/*
 * Reads and drives the daemon's systemd unit over D-Bus. A private Bus holds the connection (the
 * system bus, or a named connection to a given address that the destructor closes), makes blocking
 * calls to systemd's manager, and turns any answer that is not a method reply into a ServiceError
 * whose text number comes from ErrorTextOf. Query finds the unit's object path with GetUnit, or
 * LoadUnit when systemd does not know it, then reads the Unit and Service property sets. Start and
 * Stop share RunJob, which subscribes to systemd, queues the job, and waits in a local event loop
 * until the JobRemoved signal for that job's path arrives or JobTimeoutMs passes.
 */
#include "centre/remote/systemd_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include "centre/shell/string_ids.h"

namespace remote {

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Collects systemd's JobRemoved signals until the awaited job's comes.
class JobWatcher : public QObject {
    Q_OBJECT
  public:
    QString Awaited;  // the job's object path, once known
    QString Result;   // its result, once removed
    // Every removal seen so far. A signal taken before Awaited is set is not lost, because Check
    // looks here once the path is known.
    std::vector<std::pair<QString, QString>> Seen;
    QEventLoop* Loop = nullptr;

    // Scans everything seen for the awaited path and copies its result. It returns true as soon as
    // the path is found.
    bool Check() {
        for (const auto& [job, result] : Seen)
            if (job == Awaited) {
                Result = result;
                return true;
            }
        return false;
    }

  public slots:
    // Records each removed job. It ends the wait only when the awaited path is set and present, so
    // jobs of other units never end it early. The id and unit arguments are ignored.
    void Removed(uint, const QDBusObjectPath& job, const QString&, const QString& result) {
        Seen.emplace_back(job.path(), result);
        if (!Awaited.isEmpty() && Check() && Loop) Loop->quit();
    }
};

// The error name comes first, so ErrorTextOf can match a marker in the name as well as in the
// message.
std::string ErrorOf(const QDBusMessage& reply) {
    return (reply.errorName() + ": " + reply.errorMessage()).toStdString();
}

// The path of a service's first program, from ExecStart (a(sasbttttuii)).
std::string FirstExecPath(const QVariant& value) {
    // A value that is not a D-Bus argument, or has another signature, gives an empty path rather
    // than a misread one.
    if (!value.canConvert<QDBusArgument>()) return {};
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(sasbttttuii)")) return {};
    std::string first;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString path;
        QStringList argv;
        bool ignoreErrors = false;
        // Every field of the structure is read, used or not, so the argument advances to the next
        // element.
        qulonglong t1, t2, t3, t4;
        uint pid;
        int code, status;
        arg.beginStructure();
        arg >> path >> argv >> ignoreErrors >> t1 >> t2 >> t3 >> t4 >> pid >> code >> status;
        arg.endStructure();
        // Only the first command's path is kept. The loop still consumes each element before
        // endArray.
        if (first.empty()) first = path.toStdString();
    }
    arg.endArray();
    return first;
}

}  // namespace

struct TSystemdBusServiceManager::Bus {
    // Starts as a connection with an empty name, which Call reports as "No bus" unless the
    // constructor replaces it.
    QDBusConnection Conn{QString()};
    QString OwnName;  // set when this manager opened the connection itself

    // A blocking call with the given time-out. A missing connection throws here. A D-Bus error is
    // returned as an error message for the caller (mostly Must) to judge.
    QDBusMessage Call(const QString& path, const QString& iface, const QString& method,
                      const QList<QVariant>& args, int timeoutMs, bool interactive = false) {
        if (!Conn.isConnected())
            throw ServiceError(centre::kStrServiceManagerMissing,
                               "No bus: " + Conn.lastError().message().toStdString());
        QDBusMessage m = QDBusMessage::createMethodCall(kSystemd, path, iface, method);
        m.setArguments(args);
        // Lets systemd ask the administrator (polkit) for a start or a stop.
        m.setInteractiveAuthorizationAllowed(interactive);
        return Conn.call(m, QDBus::Block, timeoutMs);
    }

    // The call's reply, or a ServiceError whose text the one table picks.
    QDBusMessage Must(const QDBusMessage& reply, int fallback) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::string error = ErrorOf(reply);
            throw ServiceError(ErrorTextOf(error, fallback), error);
        }
        return reply;
    }

    // Properties.GetAll for one interface. The reply's first argument is the a{sv} map. An empty
    // reply throws the info-error text.
    QVariantMap AllProperties(const QString& path, const QString& iface, int timeoutMs) {
        QDBusMessage r =
            Must(Call(path, kProperties, "GetAll", {iface}, timeoutMs), centre::kStrServiceInfoError);
        if (r.arguments().isEmpty())
            throw ServiceError(centre::kStrServiceInfoError, "No properties of " + iface.toStdString());
        return qdbus_cast<QVariantMap>(r.arguments().at(0));
    }
};

TSystemdBusServiceManager::TSystemdBusServiceManager(std::string busAddress) : bus_(std::make_unique<Bus>()) {
    if (busAddress.empty()) {
        bus_->Conn = QDBusConnection::systemBus();
    } else {
        // The name is fresh for each manager, so two managers never share a connection or close
        // each other's.
        bus_->OwnName = "zemta-service-control-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        bus_->Conn = QDBusConnection::connectToBus(QString::fromStdString(busAddress), bus_->OwnName);
    }
}

// Only a connection this manager opened is closed, and the system bus is left alone. The member is
// reset first, so no reference to the named connection is still held when disconnectFromBus
// removes it.
TSystemdBusServiceManager::~TSystemdBusServiceManager() {
    if (!bus_->OwnName.isEmpty()) {
        bus_->Conn = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(bus_->OwnName);
    }
}

TServiceInfo TSystemdBusServiceManager::Query(const std::string&) {
    const QString unit = QString::fromLatin1(kServiceUnit);
    // GetUnit knows a loaded unit only; systemd unloads a stopped one that
    // nothing needs, and LoadUnit brings it back to read its state.
    QDBusMessage r = bus_->Call(kManagerPath, kManager, "GetUnit", {unit}, CallTimeoutMs);
    // Only NoSuchUnit leads to LoadUnit. Any other GetUnit error goes on to Must below with the
    // state-error fallback.
    if (r.type() == QDBusMessage::ErrorMessage && r.errorName() == "org.freedesktop.systemd1.NoSuchUnit")
        r = bus_->Call(kManagerPath, kManager, "LoadUnit", {unit}, CallTimeoutMs);
    bus_->Must(r, centre::kStrServiceStateError);
    if (r.arguments().isEmpty()) throw ServiceError(centre::kStrServiceStateError, "No unit path");
    const QString path = qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
    if (path.isEmpty()) throw ServiceError(centre::kStrServiceStateError, "No unit path");

    QVariantMap u = bus_->AllProperties(path, "org.freedesktop.systemd1.Unit", CallTimeoutMs);
    TServiceInfo info;
    info.LoadState = u.value("LoadState").toString().toStdString();
    info.ActiveState = u.value("ActiveState").toString().toStdString();
    info.SubState = u.value("SubState").toString().toStdString();
    info.UnitFileState = u.value("UnitFileState").toString().toStdString();
    info.Description = u.value("Description").toString().toStdString();
    // An empty LoadState or ActiveState means the answer is no unit's. "not-found" gets the
    // not-installed text, and any other state but "loaded" (masked, for one) gets the info-error
    // text.
    if (info.LoadState.empty() || info.ActiveState.empty())
        throw ServiceError(centre::kStrServiceStateError, "No state of the unit");
    if (info.LoadState == "not-found") throw ServiceError(centre::kStrServiceNotInstalled, "Unit not found");
    if (info.LoadState != "loaded")
        throw ServiceError(centre::kStrServiceInfoError, "Unit " + info.LoadState);

    // The Service interface is read only once the unit is known to be loaded.
    QVariantMap s = bus_->AllProperties(path, "org.freedesktop.systemd1.Service", CallTimeoutMs);
    info.ExecPath = FirstExecPath(s.value("ExecStart"));
    info.User = s.value("User").toString().toStdString();
    // systemd leaves User empty for a service that runs as root.
    if (info.User.empty()) info.User = "root";
    return info;
}

// Starts or stops the unit and waits for its job's result. A failure shows
// the verb's own text whatever the cause; the cause stays in the message.
void TSystemdBusServiceManager::RunJob(const char* method, int failTextId) {
    // The slot's argument types are found by name: the object path's type
    // must be known by its name before the first connection.
    qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
    // The same slot string connects here and disconnects in Listening's destructor.
    const char* slot = SLOT(Removed(uint, QDBusObjectPath, QString, QString));
    JobWatcher watcher;
    if (!bus_->Conn.connect(kSystemd, kManagerPath, kManager, "JobRemoved", &watcher, slot))
        throw ServiceError(
            failTextId, "Cannot listen to systemd's jobs: " + bus_->Conn.lastError().message().toStdString());
    // Declared after the watcher, so it is destroyed before it. The bus connection to the watcher
    // is therefore gone before the watcher is. Unsubscribe is sent only once Subscribe has
    // succeeded, with a short fixed time-out.
    struct Listening {  // undone on every way out
        Bus& bus;
        JobWatcher& watcher;
        const char* slot;
        bool subscribed = false;
        ~Listening() {
            try {
                if (subscribed) bus.Call(kManagerPath, kManager, "Unsubscribe", {}, 5000);
            } catch (const ServiceError&) {  // the bus went away: nothing to undo
            }
            bus.Conn.disconnect(kSystemd, kManagerPath, kManager, "JobRemoved", &watcher, slot);
        }
    } listening{*bus_, watcher, slot};
    try {
        // systemd sends its job signals only while a client has subscribed.
        bus_->Must(bus_->Call(kManagerPath, kManager, "Subscribe", {}, CallTimeoutMs), failTextId);
        listening.subscribed = true;
        // Mode "replace" with interactive authorisation allowed. The reply's first argument is the
        // queued job's object path.
        QDBusMessage r = bus_->Must(
            bus_->Call(kManagerPath, kManager, method,
                       {QString::fromLatin1(kServiceUnit), QStringLiteral("replace")}, CallTimeoutMs, true),
            failTextId);
        if (r.arguments().isEmpty()) throw ServiceError(failTextId, "No job");
        watcher.Awaited = qdbus_cast<QDBusObjectPath>(r.arguments().at(0)).path();
        // The job's removal may already be in Seen. If it is, no wait is needed.
        if (!watcher.Check()) {
            QEventLoop loop;
            watcher.Loop = &loop;
            // Both the timer and the watcher quit the same loop. User input is not processed while
            // it runs.
            QTimer::singleShot(JobTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            watcher.Loop = nullptr;
        }
        // An empty result means the timer, not the job, ended the wait.
        if (watcher.Result.isEmpty()) throw ServiceError(failTextId, "The job did not end in time");
        // Any result but "done" fails, for example "failed" or "canceled".
        if (watcher.Result != "done") throw ServiceError(failTextId, "Job " + watcher.Result.toStdString());
    } catch (const ServiceError& e) {
        throw ServiceError(failTextId, e.what());
    }
}

void TSystemdBusServiceManager::Start(const std::string&) {
    RunJob("StartUnit", centre::kStrServiceStartError);
}

void TSystemdBusServiceManager::Stop(const std::string&) {
    RunJob("StopUnit", centre::kStrServiceStopError);
}

}  // namespace remote

#include "systemd_bus.moc"
