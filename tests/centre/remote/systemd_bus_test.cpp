// The service control of this computer over D-Bus, against a private bus
// (a dbus-daemon of the test's own) on which a stand-in answers as systemd's
// manager does: GetUnit/LoadUnit, the unit's and the service's properties,
// StartUnit/StopUnit with their job and its JobRemoved signal, and systemd's
// errors. No test touches this computer's service manager.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <mutex>

#include "centre/remote/systemd_bus.h"
#include "centre/shell/string_ids.h"

namespace {

using remote::ServiceError;

// One entry of ExecStart as systemd sends it: (sasbttttuii).
struct ExecCommand {
    // The fields follow the wire signature in order: path, argv, the ignore-errors flag, four
    // 64-bit timestamps, the pid, then code and status.
    QString Path;
    QStringList Argv;
    bool IgnoreErrors = false;
    qulonglong T[4] = {0, 0, 0, 0};
    uint Pid = 0;
    int Code = 0, Status = 0;
};

// Writes the fields in exactly the order the reader below takes them; qDBusRegisterMetaType needs
// both operators.
QDBusArgument& operator<<(QDBusArgument& a, const ExecCommand& c) {
    a.beginStructure();
    a << c.Path << c.Argv << c.IgnoreErrors << c.T[0] << c.T[1] << c.T[2] << c.T[3] << c.Pid << c.Code
      << c.Status;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, ExecCommand& c) {
    a.beginStructure();
    a >> c.Path >> c.Argv >> c.IgnoreErrors >> c.T[0] >> c.T[1] >> c.T[2] >> c.T[3] >> c.Pid >> c.Code >>
        c.Status;
    a.endStructure();
    return a;
}

}  // namespace

// Qt's metatype macro has to stand at global scope, so it sits between the two anonymous namespace
// blocks.
Q_DECLARE_METATYPE(ExecCommand)

namespace {

// The object path GetUnit and LoadUnit hand back; GetAll is answered only on this path.
const QString kUnitPath = "/org/freedesktop/systemd1/unit/MainZemtaService_2eservice";

// One application object for the whole test process, made on first use and never deleted. Qt's
// D-Bus needs one, and argc and argv stay static because QCoreApplication keeps references to
// them.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bus-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Answers as systemd's manager for the daemon's unit. What it holds is read
// and set by the test under the lock; it runs in its own thread.
class StandInSystemd : public QDBusVirtualObject {
  public:
    // Guards every field below: handleMessage runs on the worker thread while the test sets and
    // reads them.
    std::mutex lock;
    // The unit; known = false answers NoSuchUnit to GetUnit and LoadUnit.
    bool known = true, loaded = true;
    // The Unit interface properties GetAll reports; a job that ends "done" rewrites activeState
    // and subState.
    QString loadState = "loaded", activeState = "inactive", subState = "dead", unitFileState = "enabled";
    QString user = "zemta";
    // A start or stop: the error it answers with (empty: it runs), the job's
    // result, and whether the job ends at all.
    QString jobError, jobErrorText;
    QString jobResult = "done";
    // False sends no JobRemoved, so the client can only stop waiting at its JobTimeoutMs.
    bool jobEnds = true;
    // What was asked: "Method arg,arg interactive".
    QStringList calls;
    // Subscribe adds one and Unsubscribe takes one away; the tests expect it back at 0 after every
    // call.
    int subscribers = 0;
    // Each start or stop takes the next id, from 100 upwards, and the id forms the job's path.
    uint nextJob = 100;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& conn) override {
        std::lock_guard<std::mutex> g(lock);
        QStringList args;
        // Logged as member, comma-joined arguments and the interactive flag, e.g. "StartUnit
        // MainZemtaService.service,replace interactive".
        for (const QVariant& a : m.arguments()) args << a.toString();
        calls << m.member() + " " + args.join(",") +
                     (m.isInteractiveAuthorizationAllowed() ? " interactive" : "");
        // Sends the error reply and returns true, because the message counts as handled.
        auto error = [&](const QString& name, const QString& text) {
            conn.send(m.createErrorReply(name, text));
            return true;
        };
        if (m.path() == "/org/freedesktop/systemd1" && m.interface() == "org.freedesktop.systemd1.Manager") {
            const QString unit = m.arguments().value(0).toString();
            // These carry no unit argument, so they are answered before the unit name is checked.
            if (m.member() == "Subscribe" || m.member() == "Unsubscribe") {
                subscribers += m.member() == "Subscribe" ? 1 : -1;
                conn.send(m.createReply());
                return true;
            }
            // Any other unit, or known = false, answers with systemd's "Unit … not loaded." text,
            // the form ErrorTextOf reads as not installed.
            if (unit != "MainZemtaService.service" || !known)
                return error("org.freedesktop.systemd1.NoSuchUnit", "Unit " + unit + " not loaded.");
            // With loaded = false, GetUnit fails but LoadUnit succeeds and sets loaded, so a later
            // GetUnit succeeds.
            if (m.member() == "GetUnit" && !loaded)
                return error("org.freedesktop.systemd1.NoSuchUnit", "Unit " + unit + " not loaded.");
            if (m.member() == "GetUnit" || m.member() == "LoadUnit") {
                loaded = true;
                conn.send(m.createReply(QVariant::fromValue(QDBusObjectPath(kUnitPath))));
                return true;
            }
            if (m.member() == "StartUnit" || m.member() == "StopUnit") {
                if (!jobError.isEmpty()) return error(jobError, jobErrorText);
                // Only job mode "replace" is accepted; any other mode fails with InvalidArgs.
                if (m.arguments().value(1).toString() != "replace")
                    return error("org.freedesktop.DBus.Error.InvalidArgs", "Job mode invalid");
                const uint id = nextJob++;
                const QString job = "/org/freedesktop/systemd1/job/" + QString::number(id);
                // The job's signal goes out before its reply, as it may when
                // the unit starts at once: the client must not miss it.
                if (jobEnds && subscribers > 0) {
                    // Only a "done" job changes the state, so a failed job leaves the unit as it
                    // was.
                    if (jobResult == "done") {
                        bool start = m.member() == "StartUnit";
                        activeState = start ? "active" : "inactive";
                        subState = start ? "running" : "dead";
                    }
                    QDBusMessage s = QDBusMessage::createSignal(
                        "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved");
                    // JobRemoved's arguments in systemd's order: job id, job path, unit name and
                    // result.
                    s << id << QVariant::fromValue(QDBusObjectPath(job)) << unit << jobResult;
                    conn.send(s);
                }
                conn.send(m.createReply(QVariant::fromValue(QDBusObjectPath(job))));
                return true;
            }
            return error("org.freedesktop.DBus.Error.UnknownMethod", "No such method");
        }
        // Argument 0 names the interface asked for: the Unit interface gets the unit's states, and
        // any other gets the service's ExecStart, User and MainPID.
        if (m.path() == kUnitPath && m.interface() == "org.freedesktop.DBus.Properties" &&
            m.member() == "GetAll") {
            QVariantMap p;
            if (m.arguments().value(0).toString() == "org.freedesktop.systemd1.Unit") {
                p["Id"] = "MainZemtaService.service";
                p["Description"] = "Zemta scale loading service";
                p["LoadState"] = loadState;
                p["ActiveState"] = activeState;
                p["SubState"] = subState;
                p["UnitFileState"] = unitFileState;
            } else {
                ExecCommand c;
                c.Path = "/opt/zemta/ZemtaService";
                c.Argv = {"/opt/zemta/ZemtaService", "--foreground"};
                // ExecStart is a list of commands, marshalled through the operator<< registered in
                // SetUp.
                p["ExecStart"] = QVariant::fromValue(QList<ExecCommand>{c});
                p["User"] = user;
                p["MainPID"] = uint(0);
            }
            conn.send(m.createReply(QVariant::fromValue(p)));
            return true;
        }
        return error("org.freedesktop.DBus.Error.UnknownObject", "No such object");
    }
};

// A private bus (dbus-daemon of our own), the stand-in on it under systemd's
// name, and a manager pointed at it.
class ServiceBus : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        qDBusRegisterMetaType<ExecCommand>();
        qDBusRegisterMetaType<QList<ExecCommand>>();
        ASSERT_TRUE(dir.isValid());
        QFile config(dir.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The bus listens on a socket inside the temporary directory, authenticates with EXTERNAL,
        // and lets anyone send, eavesdrop and own any name, so the test connection can take
        // systemd's name.
        config.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:path=" +
                      dir.filePath("bus") +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .toUtf8());
        config.close();
        // --print-address writes the bus address as the first stdout line. --nofork keeps the
        // daemon a child process that TearDown can kill.
        daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--print-address", "--nofork"});
        ASSERT_TRUE(daemon.waitForStarted(10000)) << "dbus-daemon: " << daemon.errorString().toStdString();
        while (!daemon.canReadLine()) ASSERT_TRUE(daemon.waitForReadyRead(10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());

        // A connection of its own, apart from the manager's, so calls and replies really pass
        // through the daemon.
        QDBusConnection c = QDBusConnection::connectToBus(address, "stand-in-systemd");
        ASSERT_TRUE(c.isConnected()) << c.lastError().message().toStdString();
        // SubPath routes /org/freedesktop/systemd1 and every path below it, kUnitPath included, to
        // the one object.
        ASSERT_TRUE(c.registerVirtualObject("/org/freedesktop/systemd1", &systemd, QDBusConnection::SubPath));
        // It answers from a thread of its own while the test's thread waits
        // for the replies.
        worker.start();
        systemd.moveToThread(&worker);
        // The name is taken only once the object is registered and its thread runs, so a call to
        // the name always finds something to answer it.
        ASSERT_TRUE(c.registerService("org.freedesktop.systemd1"));
        manager = std::make_unique<remote::TSystemdBusServiceManager>(address.toStdString());
        // Both timeouts are bounded so that a stuck call fails the test rather than hanging it.
        manager->CallTimeoutMs = 5000;
        manager->JobTimeoutMs = 5000;
    }

    void TearDown() override {
        manager.reset();
        {
            // The scope ends this handle before disconnectFromBus closes the named connection.
            QDBusConnection c("stand-in-systemd");
            c.unregisterObject("/org/freedesktop/systemd1", QDBusConnection::UnregisterTree);
        }
        QDBusConnection::disconnectFromBus("stand-in-systemd");
        worker.quit();
        worker.wait();
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    template <class F>
    void Set(F f) {
        std::lock_guard<std::mutex> g(systemd.lock);
        f(systemd);
    }
    QStringList Calls() {
        std::lock_guard<std::mutex> g(systemd.lock);
        return systemd.calls;
    }
    int Subscribers() {
        std::lock_guard<std::mutex> g(systemd.lock);
        return systemd.subscribers;
    }

    // The text number a call fails with (0: it did not fail).
    template <class F>
    int FailsWith(F f, std::string* message = nullptr) {
        try {
            f();
        } catch (const ServiceError& e) {
            if (message) *message = e.what();
            return e.TextId;
        }
        return 0;
    }

    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QThread worker;
    StandInSystemd systemd;
    std::unique_ptr<remote::TSystemdBusServiceManager> manager;
};

// Every case sets the three states, checks that Query hands them back unchanged, and checks that
// the shared tables map them as the systemctl path does.
TEST_F(ServiceBus, StatesReadFromTheUnitAndMappedThroughTheTable) {
    struct {
        const char *active, *sub, *fileState;
        int text, running, caption;
    } cases[] = {
        {"active", "running", "enabled", centre::kStrServiceRunning, 1, centre::kStrStartAutoMarked},
        {"inactive", "dead", "disabled", centre::kStrServiceStopped, 0, centre::kStrStartManualMarked},
        {"failed", "failed", "static", centre::kStrServiceStopped, 0, centre::kStrStartManualMarked},
        {"activating", "start", "enabled", centre::kStrServiceStartPending, -1, centre::kStrStartAutoMarked},
        {"deactivating", "stop", "masked", centre::kStrServiceStopPending, -1,
         centre::kStrStartDisabledMarked},
    };
    for (auto& k : cases) {
        Set([&](StandInSystemd& s) {
            s.activeState = k.active;
            s.subState = k.sub;
            s.unitFileState = k.fileState;
        });
        // The empty computer means this computer, so the query goes over the bus.
        remote::TServiceInfo info = manager->Query("");
        EXPECT_EQ(info.LoadState, "loaded");
        EXPECT_EQ(info.ActiveState, k.active);
        EXPECT_EQ(info.SubState, k.sub);
        EXPECT_EQ(info.UnitFileState, k.fileState);
        EXPECT_EQ(info.Description, "Zemta scale loading service");
        EXPECT_EQ(info.ExecPath, "/opt/zemta/ZemtaService");
        EXPECT_EQ(info.User, "zemta");
        EXPECT_EQ(remote::StateOf(info.ActiveState).TextId, k.text) << k.active;
        EXPECT_EQ(remote::StateOf(info.ActiveState).Running, k.running) << k.active;
        EXPECT_EQ(remote::StartTypeOf(info.UnitFileState).CaptionId, k.caption) << k.fileState;
    }
    // A unit systemd has not loaded: GetUnit says so, LoadUnit reads it.
    Set([](StandInSystemd& s) {
        s.loaded = false;
        s.user = "";
        // The log is cleared so that the first two entries belong to this query.
        s.calls.clear();
    });
    remote::TServiceInfo info = manager->Query("");
    EXPECT_EQ(info.ActiveState, "deactivating");
    EXPECT_EQ(info.User, "root");  // no User= runs as root
    QStringList calls = Calls();
    ASSERT_GE(calls.size(), 2);
    // GetUnit comes first; LoadUnit is tried only after it answers NoSuchUnit.
    EXPECT_EQ(calls[0], "GetUnit MainZemtaService.service");
    EXPECT_EQ(calls[1], "LoadUnit MainZemtaService.service");
}

TEST_F(ServiceBus, StartAndStopRunAJobInModeReplaceAndWaitForItsResult) {
    manager->Start("");
    EXPECT_EQ(manager->Query("").ActiveState, "active");
    manager->Stop("127.0.0.1");
    EXPECT_EQ(manager->Query("").ActiveState, "inactive");
    QStringList calls = Calls();
    // The " interactive" suffix shows that start and stop calls allow interactive authorisation.
    EXPECT_TRUE(calls.contains("StartUnit MainZemtaService.service,replace interactive"))
        << calls.join("\n").toStdString();
    EXPECT_TRUE(calls.contains("StopUnit MainZemtaService.service,replace interactive"))
        << calls.join("\n").toStdString();
    EXPECT_EQ(Subscribers(), 0);  // every Subscribe undone

    // A job that fails, and one that never ends: the verb's own text, the
    // cause in the message; the state is as systemd left it.
    Set([](StandInSystemd& s) { s.jobResult = "failed"; });
    std::string message;
    EXPECT_EQ(FailsWith([&] { manager->Start(""); }, &message), centre::kStrServiceStartError);
    // The job's result word "failed" must appear in the message, while the id stays the start
    // error.
    EXPECT_NE(message.find("failed"), std::string::npos) << message;
    // Still inactive: the failed job left the state as it was.
    EXPECT_EQ(manager->Query("").ActiveState, "inactive");
    Set([](StandInSystemd& s) {
        s.jobResult = "done";
        s.jobEnds = false;
    });
    // Shortened so the job that never ends times out quickly, and the bound below shows the job
    // timeout is what ended the wait.
    manager->JobTimeoutMs = 300;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FailsWith([&] { manager->Stop(""); }, &message), centre::kStrServiceStopError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_NE(message.find("did not end"), std::string::npos) << message;
    // Subscribe is undone after a timeout too.
    EXPECT_EQ(Subscribers(), 0);
}

TEST_F(ServiceBus, SystemdErrorsMapToTheirTexts) {
    std::string message;
    // Starting without the right: systemd's authorisation refuses.
    Set([](StandInSystemd& s) {
        s.jobError = "org.freedesktop.DBus.Error.AccessDenied";
        s.jobErrorText = "Access denied";
    });
    // A refusal by systemd surfaces under the verb's own id. The message carries "name: text",
    // which ErrorTextOf then reads as access denied.
    EXPECT_EQ(FailsWith([&] { manager->Start(""); }, &message), centre::kStrServiceStartError);
    EXPECT_NE(message.find("org.freedesktop.DBus.Error.AccessDenied: Access denied"), std::string::npos)
        << message;
    EXPECT_EQ(remote::ErrorTextOf(message, 0), centre::kStrServiceAccessDenied);
    Set([](StandInSystemd& s) {
        s.jobError = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
        s.jobErrorText = "Interactive authentication required.";
    });
    EXPECT_EQ(FailsWith([&] { manager->Stop(""); }, &message), centre::kStrServiceStopError);
    // An authorisation that needs interaction also reads as access denied.
    EXPECT_EQ(remote::ErrorTextOf(message, 0), centre::kStrServiceAccessDenied);
    EXPECT_EQ(Subscribers(), 0);

    // A unit systemd does not know at all.
    Set([](StandInSystemd& s) { s.known = false; });
    // GetUnit's NoSuchUnit makes Query report not installed, with the D-Bus error name kept in the
    // message.
    EXPECT_EQ(FailsWith([&] { manager->Query(""); }, &message), centre::kStrServiceNotInstalled);
    EXPECT_NE(message.find("org.freedesktop.systemd1.NoSuchUnit"), std::string::npos) << message;
    // A unit file that is gone, or broken.
    Set([](StandInSystemd& s) {
        s.known = true;
        s.loadState = "not-found";
    });
    // A load state of not-found means not installed; bad-setting instead gives the info error.
    EXPECT_EQ(FailsWith([&] { manager->Query(""); }), centre::kStrServiceNotInstalled);
    Set([](StandInSystemd& s) { s.loadState = "bad-setting"; });
    EXPECT_EQ(FailsWith([&] { manager->Query(""); }), centre::kStrServiceInfoError);

    // No systemd on the bus, and no bus at all.
    QDBusConnection("stand-in-systemd").unregisterService("org.freedesktop.systemd1");
    // With the name released, nothing on the bus owns systemd's name, and Query reports the
    // manager as missing.
    EXPECT_EQ(FailsWith([&] { manager->Query(""); }, &message), centre::kStrServiceManagerMissing) << message;
    // A socket path no daemon listens on: Query reports the manager missing, while Start keeps its
    // own start error id.
    remote::TSystemdBusServiceManager nowhere("unix:path=" + dir.filePath("no-bus").toStdString());
    EXPECT_EQ(FailsWith([&] { nowhere.Query(""); }), centre::kStrServiceManagerMissing);
    EXPECT_EQ(FailsWith([&] { nowhere.Start(""); }), centre::kStrServiceStartError);
}

// This computer goes to the bus, another to systemctl.
TEST(ServiceManagerByComputer, ThisComputerToTheFirstAnotherToTheSecond) {
    // Logs its name, the verb and the computer for every call, so the order in which the two
    // managers are reached can be compared.
    struct Recording final : remote::TServiceManager {
        std::string name;
        std::vector<std::string>* log;
        remote::TServiceInfo Query(const std::string& c) override {
            log->push_back(name + " query " + c);
            return {};
        }
        void Start(const std::string& c) override { log->push_back(name + " start " + c); }
        void Stop(const std::string& c) override { log->push_back(name + " stop " + c); }
    };
    std::vector<std::string> log;
    auto bus = std::make_unique<Recording>();
    bus->name = "bus";
    bus->log = &log;
    auto ctl = std::make_unique<Recording>();
    ctl->name = "systemctl";
    ctl->log = &log;
    // The first manager gets this computer's calls, the second every other computer's.
    remote::TComputerServiceManager m(std::move(bus), std::move(ctl));
    // The empty field, "localhost" and a loopback address go to the bus. A host name, a
    // user-qualified loopback address and even an option-like field go to systemctl, so the
    // rejection at the systemctl end is the only check that field gets.
    m.Query("");
    m.Start("localhost");
    m.Stop("127.0.0.7");
    m.Query("shop1");
    m.Start("admin@127.0.0.1");
    m.Stop("-oProxyCommand=sh");
    EXPECT_EQ(log, (std::vector<std::string>{"bus query ", "bus start localhost", "bus stop 127.0.0.7",
                                             "systemctl query shop1", "systemctl start admin@127.0.0.1",
                                             "systemctl stop -oProxyCommand=sh"}));
}

}  // namespace
