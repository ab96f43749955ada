/*
 * Checks a web address for a newer program version and shows the outcome in a small window.
 * UpdateChecker fetches a version file over https, then the same address with ".sig" appended, and
 * checks the pair against a public key read from the program's folder. Only after that does it
 * parse the file and compare its version with the running one; every path ends in one Finished
 * signal carrying an UpdateOutcome. LoadUpdateSource builds the address and key from a build-time
 * default, the configuration file and the program's folder, and TWebUpdateWizard starts a check on
 * Go and shows the result as text.
 */
#include "centre/shell/update_check.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "centre/shell/store/config_store.h"
#include "common/system_utils.h"

#ifndef KALMETOR_UPDATE_URL
// Empty unless set at build time; an address in the configuration file replaces it, and with
// neither Start reports NotConfigured.
#define KALMETOR_UPDATE_URL ""
#endif

namespace centre {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Notes come from outside: one short line is all the window needs.
constexpr int kMaxNotes = 500;

}  // namespace

// Returns true only when EVP_DigestVerify returns exactly 1. Any failure stores a fixed reason in
// *error when error is given, and every path leaves OpenSSL's error queue empty.
bool VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature,
                             const QByteArray& publicKeyPem, QString* error) {
    auto fail = [error](const char* why) {
        ERR_clear_error();
        if (error) *error = why;
        return false;
    };
    // A read-only memory BIO over the PEM bytes, which it reads in place, so publicKeyPem must
    // outlive it; as a parameter of this function, it does.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    if (!bio) return fail("out of memory");
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("the program's update key cannot be read");
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context) return fail("out of memory");
    // Edwards keys sign the message itself; the others sign its SHA-256 digest.
    const int type = EVP_PKEY_get_base_id(key.get());
    const EVP_MD* digest = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
    // A null digest with an Ed25519 or Ed448 key selects one-shot verification of the raw data,
    // which is why the whole message goes to EVP_DigestVerify in one call.
    if (EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1)
        return fail("the program's update key cannot check signatures");
    const int verdict =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size()));
    // A result of 0 means the signature does not match and a negative value means an error; both
    // get the same reason.
    if (verdict != 1) return fail("the signature does not match the program's update key");
    ERR_clear_error();
    return true;
}

// Accepts one to four dot-separated parts of one to five digits, each at most 65535: "2" and
// "1.10.3" pass, while "1..2", "1.2.3.4.5", "v1" and "70000" do not.
bool IsVersionText(const QString& text) {
    static const QRegularExpression pattern("^[0-9]{1,5}(\\.[0-9]{1,5}){0,3}$");
    if (!pattern.match(text).hasMatch()) return false;
    for (const QString& part : text.split('.'))
        if (part.toInt() > 65535) return false;
    return true;
}

// Compares the parts as numbers and counts missing parts as 0, so "1.2" equals "1.2.0" and "1.10"
// is greater than "1.9". Parts after the fourth are not compared.
int CompareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split('.'), right = b.split('.');
    for (int i = 0; i < 4; ++i) {
        const int x = left.value(i).toInt(), y = right.value(i).toInt();
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Reads name=value lines: blanks are trimmed, and blank lines, lines starting with # and lines
// without '=' are skipped. Names are compared without regard to case, unknown names are ignored,
// and a repeated name overwrites the earlier value. info is reset first and keeps what was read
// even when false is returned.
bool ParseVersionFile(const QByteArray& bytes, UpdateInfo& info, QString* error) {
    // Two to 63 characters from lower-case letters, digits, '+', '.' and '-', starting with a
    // letter or digit.
    static const QRegularExpression packageName("^[a-z0-9][a-z0-9+.-]{1,62}$");
    info = {};
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QString name = QString::fromUtf8(line.left(equals)).trimmed().toLower();
        const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
        if (name == "version")
            info.version = value;
        else if (name == "package")
            info.package = value;
        else if (name == "notes")
            info.notes = value.left(kMaxNotes);
    }
    // A valid version is required; the package may be absent, and the notes are optional and were
    // cut to kMaxNotes characters above.
    if (!IsVersionText(info.version)) {
        if (error) *error = "it names no valid version";
        return false;
    }
    // Shown to the user as part of a command to type: a package name only.
    if (!info.package.isEmpty() && !packageName.match(info.package).hasMatch()) {
        if (error) *error = "it names no valid package";
        return false;
    }
    return true;
}

// A non-blank Settings/Update/Address text under the configuration's root replaces the built-in
// address; a missing or unreadable file keeps the built-in one without any message.
UpdateSource LoadUpdateSource(const MProgrammSettings& settings) {
    UpdateSource source;
    QString address = QString::fromUtf8(KALMETOR_UPDATE_URL);
    cfg::Document document;
    if (!settings.ConfigFileName.empty() && document.Load(settings.ConfigFileName) == cfg::ParseResult::Ok &&
        document.Root()) {
        cfg::Node* node = document.Root()->FirstChild("Settings");
        if (node) node = node->FirstChild("Update");
        if (node) node = node->FirstChild("Address");
        if (node && !QString::fromStdString(node->Text()).trimmed().isEmpty())
            address = QString::fromStdString(node->Text()).trimmed();
    }
    source.address = QUrl(address, QUrl::StrictMode);
    // The key is looked for in the folder of the program path from the settings, or of the running
    // program when that path is empty.
    const std::string program = settings.ProgramPath.empty() ? HostProgramPath() : settings.ProgramPath;
    QFile key(
        QString::fromStdString((std::filesystem::path(program).parent_path() / kUpdateKeyFileName).string()));
    // At most kMaxVersionFileSize bytes are read; a missing or unreadable key file leaves the key
    // empty, and Start reports that as not configured.
    if (key.open(QIODevice::ReadOnly)) source.publicKeyPem = key.read(kMaxVersionFileSize);
    return source;
}

// ---- The check ----------------------------------------------------------------

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

void UpdateChecker::Start(const UpdateSource& source, const QString& currentVersion) {
    if (Running()) return;
    source_ = source;
    // A program without a version stamp takes any genuine version as newer.
    current_ = IsVersionText(currentVersion) ? currentVersion : QString("0");
    versionFile_.clear();
    readingSignature_ = false;
    QString problem;
    // The address must be an https URL with a host, and a key must be present; the first condition
    // that fails becomes the message.
    if (source.address.isEmpty())
        problem = "no update address is configured.";
    else if (!source.address.isValid() || source.address.scheme() != "https" ||
             source.address.host().isEmpty())
        problem = "the update address \"" + source.address.toString() + "\" is not an https:// address.";
    else if (source.publicKeyPem.isEmpty())
        problem = QString("the update key ") + kUpdateKeyFileName + " is missing beside the program.";
    if (!problem.isEmpty()) {
        // The result is delivered from the event loop, so Finished arrives after Start returns, as
        // it does when the network answers.
        QTimer::singleShot(0, this, [this, problem] { Finish({UpdateOutcome::NotConfigured, {}, problem}); });
        return;
    }
    Fetch(source.address, kMaxVersionFileSize);
}

void UpdateChecker::Fetch(const QUrl& url, qint64 limit) {
    QNetworkRequest request(url);
    // timeoutMs bounds each transfer, and a redirect is followed unless it leads from https to
    // http.
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates.isEmpty()) tls.addCaCertificates(extraCaCertificates);
    request.setSslConfiguration(tls);
    // tooLarge_ and reply_ belong to the fetch in progress; the signature fetch sets both anew.
    tooLarge_ = false;
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, limit](qint64 received, qint64 total) {
                // Aborts as soon as the bytes received or the announced total exceed the limit; a
                // total of -1, meaning the size is unknown, never triggers it.
                if (received > limit || total > limit) {
                    tooLarge_ = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [this, reply, limit] {
        reply->deleteLater();
        // Only the reply recorded in reply_ is handled; any other reply that finishes is just
        // deleted.
        if (reply != reply_) return;
        reply_ = nullptr;
        const QString tooLarge = QString("the server sent more than %1 bytes").arg(limit);
        // Checked before the error, because the abort for size also ends the reply with an error.
        if (tooLarge_) {
            Finish({UpdateOutcome::BadFile, {}, tooLarge});
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // A valid HTTP status means the server answered with an error, and no status means the
            // connection itself failed. For example, a 404 on the version file gives NotFound and
            // on the signature gives BadSignature, while a timeout gives NoAnswer in both cases.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QString what = status.isValid()
                                     ? QString("HTTP %1, %2").arg(status.toInt()).arg(reply->url().toString())
                                     : reply->errorString();
            // A version file without its signature is not genuine.
            if (readingSignature_)
                Finish({status.isValid() ? UpdateOutcome::BadSignature : UpdateOutcome::NoAnswer,
                        {},
                        "signature: " + what});
            else
                Finish({status.isValid() ? UpdateOutcome::NotFound : UpdateOutcome::NoAnswer, {}, what});
            return;
        }
        // Reading one byte past the limit catches a body that is too large even when no progress
        // signal stopped it.
        const QByteArray data = reply->read(limit + 1);
        if (data.size() > limit) {
            Finish({UpdateOutcome::BadFile, {}, tooLarge});
            return;
        }
        if (!readingSignature_) {
            versionFile_ = data;
            readingSignature_ = true;
            // The signature sits beside the file: the path /version.txt becomes /version.txt.sig,
            // with scheme, host and query unchanged.
            QUrl signature = source_.address;
            signature.setPath(source_.address.path() + ".sig");
            Fetch(signature, kMaxSignatureSize);
            return;
        }
        QString why;
        // Nothing of the file is looked at before its signature holds.
        if (!VerifyDetachedSignature(versionFile_, data, source_.publicKeyPem, &why)) {
            Finish({UpdateOutcome::BadSignature, {}, why});
            return;
        }
        UpdateResult result;
        if (!ParseVersionFile(versionFile_, result.offered, &why)) {
            Finish({UpdateOutcome::BadFile, {}, why});
            return;
        }
        // Only a strictly higher offered version is Newer; an equal or lower one is NoNewer.
        result.outcome = CompareVersions(result.offered.version, current_) > 0 ? UpdateOutcome::Newer
                                                                               : UpdateOutcome::NoNewer;
        Finish(result);
    });
}

void UpdateChecker::Finish(UpdateResult result) {
    emit Finished(result);
}

// ---- The window -----------------------------------------------------------------

TWebUpdateWizard::TWebUpdateWizard(QWidget* owner, UpdateSource source, QString currentVersion)
    : QDialog(owner, Qt::Tool), source_(std::move(source)), current_(std::move(currentVersion)) {
    setObjectName("WebUpdateWizard");
    setWindowTitle("Check/download updates");
    Checker = new UpdateChecker(this);
    labText = new QLabel("Press \"Go\" button to initiate update...");
    labText->setObjectName("labText");
    // Plain text, so notes and error details from the server are shown as written, never as
    // markup.
    labText->setTextFormat(Qt::PlainText);
    labText->setWordWrap(true);
    labText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    labText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labText->setMinimumSize(360, 160);
    butGo = new QPushButton("Go");
    butGo->setObjectName("butGo");
    butGo->setDefault(true);
    butExit = new QPushButton("Exit");
    butExit->setObjectName("butExit");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butGo);
    buttons->addWidget(butExit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labText, 1);
    layout->addLayout(buttons);
    connect(butGo, &QPushButton::clicked, this, &TWebUpdateWizard::Go);
    connect(butExit, &QPushButton::clicked, this, &QDialog::reject);
    // Go is disabled while a check runs, and every result enables it again, whatever the outcome.
    connect(Checker, &UpdateChecker::Finished, this, [this](const UpdateResult& result) {
        labText->setText(ResultText(result, current_));
        butGo->setEnabled(true);
    });
}

void TWebUpdateWizard::Go() {
    if (Checker->Running()) return;
    butGo->setEnabled(false);
    labText->setText("Current version: " + current_ + "\n\nChecking " + source_.address.toString() + " ...");
    Checker->Start(source_, current_);
}

QString TWebUpdateWizard::ResultText(const UpdateResult& result, const QString& currentVersion) {
    const QString current =
        "Current version: " + (currentVersion.isEmpty() ? QString("unknown") : currentVersion);
    // Each failure text ends with the checker's detail in parentheses after a blank line.
    const QString detail = "\n\n(" + result.detail + ")";
    switch (result.outcome) {
        case UpdateOutcome::NoNewer:
            return "Updates are currently unavailble\n\n" + current;
        case UpdateOutcome::Newer: {
            QString text =
                "New version is available...\n\n" + current + "\nNew version: " + result.offered.version;
            if (!result.offered.notes.isEmpty()) text += "\n" + result.offered.notes;
            // With a package name the text adds an install command naming it; the name has already
            // passed ParseVersionFile's package pattern.
            if (result.offered.package.isEmpty())
                return text + "\n\nInstall it with the system's package manager.";
            return text +
                   "\n\nInstall it with the system's package manager, for example:\n"
                   "sudo apt-get update && sudo apt-get install --only-upgrade " +
                   result.offered.package;
        }
        case UpdateOutcome::BadSignature:
            return "The update information from the server is not genuine. Nothing is offered." + detail;
        case UpdateOutcome::BadFile:
            return "The update information from the server cannot be read. Nothing is offered." + detail;
        case UpdateOutcome::NotFound:
            return "Updates are not availble on the server..." + detail;
        case UpdateOutcome::NoAnswer:
            return "Update server connection error or no answer from the server." + detail;
        // NotConfigured leaves the switch and gets its own wording below, with the detail not in
        // parentheses; so does any value the switch does not name.
        case UpdateOutcome::NotConfigured:
            break;
    }
    return "The update check is not set up: " + result.detail;
}

}  // namespace centre
