// The update check: the version file's rules, its signature, the HTTPS fetch
// against a server on 127.0.0.1 with a certificate made for the run, the
// wizard, and the Help menu's action over the configured source.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "centre/shell/main_window.h"
#include "centre/shell/update_check.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/window_fixture.h"

using namespace centre;
using centretest::Screenshot;
using centretest::WaitUntil;
namespace fs = std::filesystem;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Writes the public half of key as PEM into a memory BIO and copies the bytes out before freeing
// the BIO, because the pointer from BIO_get_mem_data points into the BIO's own buffer; the result
// is the form UpdateSource takes as its public key.
QByteArray PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

// Signs data in one shot: the first EVP_DigestSign call has a null output and only reports the
// size needed, and the second writes the signature. Ed25519 takes no separate digest, so it is
// passed a null digest; any other key, such as the RSA key used later, signs over SHA-256.
// Failures are reported through EXPECT_EQ instead of stopping the test.
QByteArray Sign(EVP_PKEY* key, const QByteArray& data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool edwards = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, edwards ? nullptr : EVP_sha256(), nullptr, key), 1);
    size_t size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    EXPECT_EQ(EVP_DigestSign(context, nullptr, &size, bytes, size_t(data.size())), 1);
    QByteArray signature(qsizetype(size), '\0');
    EXPECT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                             size_t(data.size())),
              1);
    // The second call reports how many bytes it actually wrote, which may be fewer than the size
    // first reported, so the array is trimmed to that count.
    signature.resize(qsizetype(size));
    EVP_MD_CTX_free(context);
    return signature;
}

// A self-signed certificate for 127.0.0.1, made afresh for the test run.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

TestCertificate MakeCertificate() {
    Pkey key(EVP_EC_gen("P-256"));
    X509* cert = X509_new();
    // The value 2 means version 3, the first version that can carry extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate acts as both issuer and subject when the extensions are built.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        // X509_add_ext keeps its own copy, so the extension built on each pass is freed here.
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key.get(), EVP_sha256());
    // Shared by both PEM writes below: runs the writer into a memory BIO and copies the text out
    // before freeing the BIO.
    auto pem = [](const std::function<void(BIO*)>& write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, size);
        BIO_free(bio);
        return bytes;
    };
    const QByteArray certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    const QByteArray keyPem = pem(
        [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    // The Qt objects are built from the PEM bytes, so the OpenSSL certificate is freed here; the
    // key is freed by Pkey.
    X509_free(cert);
    return {QSslCertificate(certPem), QSslKey(keyPem, QSsl::Ec)};
}

// A small HTTPS server on 127.0.0.1 that serves fixed files by path.
class LocalHttpsServer {
  public:
    // One canned response; a path that is not in the map gets 404 instead.
    struct File {
        int status = 200;
        QByteArray body;
    };
    // Uses the test certificate and key, asks clients for no certificate, and listens on loopback
    // port 0, so the system picks a free port that Url reads back.
    explicit LocalHttpsServer(const TestCertificate& tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(tls.certificate);
        configuration.setPrivateKey(tls.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        // Takes every queued connection each time, since one signal may stand for several.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) Serve(socket);
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }
    QString Url(const QString& path) const {
        return QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    // Keyed by the exact request path; tests fill and clear it between checks.
    std::map<QString, File> files;
    // Every path asked for, in order, so tests can check what was fetched and what was not.
    std::vector<QString> requested;

  private:
    // The buffer is shared_ptr-owned by the closure, so it lasts across readyRead calls until the
    // headers' blank line arrives. Only the request line is read: "GET /kalmetor/version.txt
    // HTTP/1.1" gives the path "/kalmetor/version.txt". Each connection gets one response and is
    // then closed.
    void Serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
            requested.push_back(path);
            auto it = files.find(path);
            const File file = it == files.end() ? File{404, "not here"} : it->second;
            // Any status other than 200 gets the reason "Not Found"; Content-Length and
            // Connection: close tell the client where the body ends.
            socket->write("HTTP/1.1 " + QByteArray::number(file.status) +
                          (file.status == 200 ? " OK" : " Not Found") +
                          "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(file.body.size()) + "\r\n\r\n" + file.body);
            socket->disconnectFromHost();
        });
        // Once the client disconnects the socket deletes itself, and the lambdas go with it,
        // because the socket is their context.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QSslServer server_;
};

// The application and the TLS certificate are made once for the whole suite. Each test gets its
// own Ed25519 deployment key and its own server, so the served files and the request log start
// empty.
class UpdateCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        centretest::App();
        tls_ = new TestCertificate(MakeCertificate());
    }
    static void TearDownTestSuite() {
        delete tls_;
        tls_ = nullptr;
    }
    void SetUp() override {
        // A new deployment key for each test; a test may replace key_, and Serve and Source then
        // use the new key.
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        ASSERT_TRUE(key_);
        server_ = std::make_unique<LocalHttpsServer>(*tls_);
    }
    // Serves a version file and, unless told otherwise, its signature by our key.
    void Serve(const QByteArray& versionFile, std::optional<QByteArray> signature = std::nullopt) {
        // The signature is looked for at the version file's path plus ".sig".
        server_->files["/kalmetor/version.txt"] = {200, versionFile};
        // With no signature given, the exact served bytes are signed with key_; a given signature,
        // even an empty one, is served unchanged.
        server_->files["/kalmetor/version.txt.sig"] = {
            200, signature ? *signature : Sign(key_.get(), versionFile)};
    }
    // The correct configuration, the server's version file with key_'s public half; tests change
    // one half to test failures.
    UpdateSource Source() const {
        return {QUrl(server_->Url("/kalmetor/version.txt")), PublicPem(key_.get())};
    }
    // Runs one check to the end: trusts the test certificate unless trustServer is false, starts
    // the checker, and pumps events through WaitUntil for up to 30 s until Finished hands over a
    // result. A default UpdateResult is returned if none came, so the caller's expectations fail
    // instead of throwing.
    UpdateResult Check(const UpdateSource& source, const QString& current = "1.0.0.1",
                       bool trustServer = true, int timeoutMs = 10000) {
        UpdateChecker checker;
        if (trustServer) checker.extraCaCertificates = {tls_->certificate};
        checker.timeoutMs = timeoutMs;
        std::optional<UpdateResult> result;
        QObject::connect(&checker, &UpdateChecker::Finished, [&](const UpdateResult& r) { result = r; });
        checker.Start(source, current);
        EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, 30000));
        EXPECT_FALSE(checker.Running());
        return result.value_or(UpdateResult{});
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite.
    static TestCertificate* tls_;
    Pkey key_;
    std::unique_ptr<LocalHttpsServer> server_;
};
TestCertificate* UpdateCheck::tls_ = nullptr;

TEST(UpdateFile, VersionsAndFilesAreReadStrictly) {
    struct Versions {
        const char *a, *b;
        int order;
    } versions[] = {{"1.0.0.1", "1.0.0.1", 0}, {"1.0.0.2", "1.0.0.1", 1}, {"1.0.10.0", "1.0.9.9", 1},
                    {"1.2", "1.2.0.0", 0},     {"0.9.9.9", "1.0", -1},    {"2", "10", -1}};
    for (const Versions& v : versions) EXPECT_EQ(CompareVersions(v.a, v.b), v.order) << v.a << " " << v.b;
    for (const char* bad : {"", "1.", ".1", "1.2.3.4.5", "1.x", "65536.0", "1,2", " 1.0", "123456"})
        EXPECT_FALSE(IsVersionText(bad)) << bad;

    // The accepted files show CRLF endings, '#' comments, blank lines, keys matched regardless of
    // case and trimmed, and unknown keys or lines without '=' skipped. A version is required, and
    // a package holding shell characters or a path is refused; on refusal the reason is never
    // empty.
    struct Files {
        const char* bytes;
        bool ok;
        const char *version, *package, *notes;
    } files[] = {
        {"version=1.2.3.4\r\npackage=zemta\r\nnotes=Faster search\r\n", true, "1.2.3.4", "zemta",
         "Faster search"},
        {"# a comment\n\n  Version = 2.0 \nunknown=1\nno equals sign\n", true, "2.0", "", ""},
        {"package=zemta\n", false, "", "zemta", ""},
        {"version=2.0\npackage=zemta; rm -rf /\n", false, "2.0", "", ""},
        {"version=2.0\npackage=../x\n", false, "2.0", "", ""},
        {"version=latest\n", false, "", "", ""},
    };
    for (const Files& f : files) {
        SCOPED_TRACE(f.bytes);
        UpdateInfo info;
        QString why;
        EXPECT_EQ(ParseVersionFile(f.bytes, info, &why), f.ok);
        if (f.ok) {
            EXPECT_EQ(info.version, f.version);
            EXPECT_EQ(info.package, f.package);
            EXPECT_EQ(info.notes, f.notes);
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
    UpdateInfo info;
    // Over-long notes are cut to 500 characters instead of refused, and a null reason pointer is
    // accepted.
    EXPECT_TRUE(ParseVersionFile("version=1.0\nnotes=" + QByteArray(5000, 'n'), info, nullptr));
    EXPECT_EQ(info.notes.size(), 500);
}

// Every case goes through real HTTPS to the local server and is checked against the current
// version 1.0.0.1.
TEST_F(UpdateCheck, GenuineFilesAreComparedAndForgedOnesRefused) {
    Pkey otherKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const QByteArray newer = "version=1.0.1.0\npackage=zemta\nnotes=Live weight on a second monitor\n";
    QByteArray tampered = newer;
    // The tampered file keeps the genuine file's signature, so the check must cover every byte and
    // not only the form of the file.
    tampered.replace("1.0.1.0", "9.0.0.0");
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QByteArray> signature;
        UpdateOutcome outcome;
        const char* version;
    } cases[] = {
        {"same version", "version=1.0.0.1\n", std::nullopt, UpdateOutcome::NoNewer, "1.0.0.1"},
        {"older version", "version=0.9\n", std::nullopt, UpdateOutcome::NoNewer, "0.9"},
        {"newer version", newer, std::nullopt, UpdateOutcome::Newer, "1.0.1.0"},
        {"file changed after signing", tampered, Sign(key_.get(), newer), UpdateOutcome::BadSignature, ""},
        {"signed by another key", newer, Sign(otherKey.get(), newer), UpdateOutcome::BadSignature, ""},
        {"signature of nothing", newer, QByteArray(), UpdateOutcome::BadSignature, ""},
        {"garbage signature", newer, QByteArray(64, 'x'), UpdateOutcome::BadSignature, ""},
        {"genuine but no version", "notes=hello\n", std::nullopt, UpdateOutcome::BadFile, ""},
        {"genuine but a hostile package", "version=2.0\npackage=a;reboot\n", std::nullopt,
         UpdateOutcome::BadFile, ""},
        {"too large", QByteArray(kMaxVersionFileSize + 1, '#'), std::nullopt, UpdateOutcome::BadFile, ""},
        {"largest allowed", "version=1.1\n" + QByteArray(kMaxVersionFileSize - 12, '#'), std::nullopt,
         UpdateOutcome::Newer, "1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.file, c.signature);
        const UpdateResult result = Check(Source());
        EXPECT_EQ(int(result.outcome), int(c.outcome)) << result.detail.toStdString();
        EXPECT_EQ(result.offered.version, c.version);
        // Only a genuine, newer file may produce install instructions.
        const QString text = TWebUpdateWizard::ResultText(result, "1.0.0.1");
        // Nothing is offered unless the file is genuine and newer.
        EXPECT_EQ(text.contains("Install it"), c.outcome == UpdateOutcome::Newer) << text.toStdString();
    }

    // A missing signature file is a bad signature; a missing version file means no updates there.
    Serve(newer);
    // The signature request now gets 404, which counts as a bad signature, not as no updates.
    server_->files.erase("/kalmetor/version.txt.sig");
    EXPECT_EQ(int(Check(Source()).outcome), int(UpdateOutcome::BadSignature));
    // With the version file also gone, its 404 gives NotFound.
    server_->files.clear();
    const UpdateResult missing = Check(Source());
    EXPECT_EQ(int(missing.outcome), int(UpdateOutcome::NotFound));
    EXPECT_TRUE(
        TWebUpdateWizard::ResultText(missing, "1").startsWith("Updates are not availble on the server..."));

    // A deployment key of another kind: RSA over SHA-256.
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
    // Sign uses SHA-256 for this RSA key and Source exports the RSA public key, so the checker
    // must accept this kind of key as well.
    Serve(newer);
    EXPECT_EQ(int(Check(Source()).outcome), int(UpdateOutcome::Newer));
}

TEST_F(UpdateCheck, AServerThatDoesNotAnswerOrCannotBeTrusted) {
    Serve("version=1.0.1.0\n");
    // Accepts the connection and never says a word.
    QTcpServer mute;
    // A plain TCP server never answers the TLS handshake, so the client waits.
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    // Accepted sockets are kept here so the connections stay open until the test ends.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&mute, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = mute.nextPendingConnection()) held.emplace_back(s);
    });
    UpdateSource source = Source();
    source.address = QUrl(QString("https://127.0.0.1:%1/kalmetor/version.txt").arg(mute.serverPort()));
    QElapsedTimer clock;
    clock.start();
    // With an 800 ms limit the check must end as NoAnswer well within 10 s, showing timeoutMs
    // bounds the whole wait.
    UpdateResult result = Check(source, "1.0.0.1", true, 800);
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NoAnswer)) << result.detail.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(
        TWebUpdateWizard::ResultText(result, "1.0.0.1").startsWith("Update server connection error or"));

    // Nothing listens there any more.
    const quint16 port = mute.serverPort();
    // Once closed, connections to this port are refused, which is also NoAnswer.
    mute.close();
    source.address = QUrl(QString("https://127.0.0.1:%1/kalmetor/version.txt").arg(port));
    EXPECT_EQ(int(Check(source).outcome), int(UpdateOutcome::NoAnswer));

    // Our server, but its certificate is not one the system trusts.
    result = Check(Source(), "1.0.0.1", false);
    // Without the extra authority the TLS check fails before any request is sent, so the server
    // logs nothing.
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NoAnswer));
    EXPECT_TRUE(server_->requested.empty());
}

TEST_F(UpdateCheck, WithoutAnAddressOrAKeyNothingIsFetched) {
    Serve("version=1.0.1.0\n");
    struct Case {
        QString address;
        QByteArray key;
        const char* says;
    } cases[] = {
        {"", PublicPem(key_.get()), "no update address"},
        {server_->Url("/kalmetor/version.txt").replace("https:", "http:"), PublicPem(key_.get()),
         "not an https://"},
        {"ftp://127.0.0.1/KalmetorUpdate.inf", PublicPem(key_.get()), "not an https://"},
        {server_->Url("/kalmetor/version.txt"), "", "KalmetorUpdate.pem is missing"},
    };
    for (const Case& c : cases) {
        // Empty address, plain http, ftp and an empty key all give NotConfigured; the request log
        // checked below holds only the last check's two paths, so none of these fetched anything.
        const UpdateResult result = Check({QUrl(c.address), c.key});
        EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NotConfigured));
        EXPECT_TRUE(result.detail.contains(c.says)) << result.detail.toStdString();
    }
    // A key file that is not a key: the file is fetched, and refused.
    const UpdateResult result = Check({QUrl(server_->Url("/kalmetor/version.txt")), "not a key"});
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::BadSignature));
    EXPECT_TRUE(result.detail.contains("key cannot be read"));
    EXPECT_EQ(server_->requested,
              (std::vector<QString>{"/kalmetor/version.txt", "/kalmetor/version.txt.sig"}));
}

TEST_F(UpdateCheck, TheWindowChecksOnGoAndTellsHowToInstall) {
    Serve("version=1.0.1.0\npackage=zemta\nnotes=Live weight on a second monitor\n");
    TWebUpdateWizard wizard(nullptr, Source(), "1.0.0.1");
    // The checker is reachable through the wizard, so the test can trust its certificate before
    // Go.
    wizard.Checker->extraCaCertificates = {tls_->certificate};
    EXPECT_EQ(wizard.windowTitle(), "Check/download updates");
    EXPECT_EQ(wizard.labText->text(), "Press \"Go\" button to initiate update...");
    EXPECT_TRUE(server_->requested.empty());  // nothing before Go
    wizard.show();
    Screenshot(wizard, "update-check-welcome");
    QTest::mouseClick(wizard.butGo, Qt::LeftButton);
    // Go stays disabled while the check runs; its return is the sign that the check has finished.
    EXPECT_FALSE(wizard.butGo->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return wizard.butGo->isEnabled(); }, 30000));
    EXPECT_EQ(
        wizard.labText->text(),
        "New version is available...\n\nCurrent version: 1.0.0.1\nNew version: 1.0.1.0\nLive weight on a "
        "second "
        "monitor\n\nInstall it with the system's package manager, for example:\nsudo apt-get update && sudo "
        "apt-get install --only-upgrade zemta");
    Screenshot(wizard, "update-check-newer");

    // A signature that does not match the file, so the second check is refused.
    Serve("version=1.0.2.0\n", QByteArray(64, '\0'));
    QTest::mouseClick(wizard.butGo, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return wizard.butGo->isEnabled(); }, 30000));
    EXPECT_TRUE(
        wizard.labText->text().startsWith("The update information from the server is not genuine. Nothing is "
                                          "offered."));
    // The version from a refused file is never shown.
    EXPECT_FALSE(wizard.labText->text().contains("1.0.2.0"));
    Screenshot(wizard, "update-check-bad-signature");
    QTest::mouseClick(wizard.butExit, Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
}

// The main window with its Help menu.
class UpdateCheckAction : public centretest::WindowFixture {};

TEST_F(UpdateCheckAction, TheUpdateSourceComesFromTheConfigurationAndTheKeyFile) {
    // The address is padded with spaces, which the loader is expected to trim.
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Update><Address> "
        "https://updates.example.test/kalmetor/version.txt </Address></Update></Settings></KalmetorConfig>\n";
    std::ofstream(dir_ / "Kalmetor.xml", std::ios::binary) << config;
    // The key file is taken as written, even an incomplete PEM; whether it is a key is only found
    // out during a check.
    std::ofstream(dir_ / "KalmetorUpdate.pem", std::ios::binary) << "-----BEGIN PUBLIC KEY-----\nabc\n";
    settings_.ConfigFileName = (dir_ / "Kalmetor.xml").string();
    const UpdateSource source = LoadUpdateSource(settings_);
    EXPECT_EQ(source.address.toString(), "https://updates.example.test/kalmetor/version.txt");
    EXPECT_EQ(source.publicKeyPem, "-----BEGIN PUBLIC KEY-----\nabc\n");
    std::ifstream in(dir_ / "Kalmetor.xml", std::ios::binary);
    // Loading must leave the configuration file byte for byte as it was.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);  // read only

    // The action opens the window without pausing the polling.
    QString title;
    // Stands in for the modal run, noting the dialog's title and type and closing it at once as
    // Rejected.
    seams_.runModal = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        EXPECT_NE(dynamic_cast<TWebUpdateWizard*>(&dialog), nullptr);
        return int(QDialog::Rejected);
    };
    TMainControlSoftForm& w = Start({});
    // Calls made during start-up are dropped so that only the action's calls are counted.
    remote_.calls.clear();
    w.Action("ActionHelp_CheckUpdate")->trigger();
    EXPECT_EQ(title, "Check/download updates");
    // Opening the window makes no remote calls and shows no message boxes.
    EXPECT_TRUE(remote_.calls.empty());
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
