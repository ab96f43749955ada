#pragma once
// The update check: reads a small version file over HTTPS, checks its detached
// signature against the public key that comes with the program and tells the
// user whether a newer version exists and how to install it with the system's
// package manager. It downloads no program and installs nothing.
//
// The version file holds "name=value" lines in UTF-8 ("#" starts a comment):
//   version=1.0.0.2        four dot-separated numbers, as the build stamps them
//   package=zemta          the package that carries the programs (optional)
//   notes=...              one line about what is new (optional)
// Its signature lies beside it with ".sig" appended to the address: the raw
// signature of the file's exact bytes (Ed25519, or RSA/ECDSA over SHA-256).

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "centre/shell/seams.h"

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;

namespace centre {

struct MProgrammSettings;

// The key file beside the program.
inline constexpr const char* kUpdateKeyFileName = "KalmetorUpdate.pem";
// Largest version file and signature read; anything longer is refused.
inline constexpr qint64 kMaxVersionFileSize = 64 * 1024;
inline constexpr qint64 kMaxSignatureSize = 4 * 1024;

struct UpdateInfo {
    QString version;
    QString package;
    QString notes;
};

// True when signature is a valid signature of data by the PEM public key;
// otherwise false with the reason in error.
bool VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature,
                             const QByteArray& publicKeyPem, QString* error);
// Reads a version file; false with the reason when it has no valid version or
// a package name that is not one.
bool ParseVersionFile(const QByteArray& bytes, UpdateInfo& info, QString* error);
// Compares "a.b.c.d" versions number by number (missing parts count as 0):
// negative, 0 or positive. Both must be valid versions.
int CompareVersions(const QString& a, const QString& b);
bool IsVersionText(const QString& text);

enum class UpdateOutcome {
    NoNewer,        // the server's version is not newer than ours
    Newer,          // a newer, genuine version exists: offered
    BadSignature,   // the file's signature does not match the key: nothing offered
    BadFile,        // the file cannot be read (no version, too large)
    NotFound,       // the server answered, but has no version file
    NoAnswer,       // no connection, no answer in time, or a TLS failure
    NotConfigured,  // no address, not HTTPS, or no key
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::NotConfigured;
    UpdateInfo offered;  // filled for Newer and NoNewer
    QString detail;      // why, for everything else
};

// Where the check looks, and the key it trusts.
struct UpdateSource {
    QUrl address;
    QByteArray publicKeyPem;
};

// The address from the configuration file ("Settings/Update/Address"), else
// the one the build was configured with; the key from kUpdateKeyFileName in
// the program's folder. Reads the file and creates nothing in it.
UpdateSource LoadUpdateSource(const MProgrammSettings& settings);

class UpdateChecker : public QObject {
    Q_OBJECT
  public:
    explicit UpdateChecker(QObject* parent = nullptr);
    // Starts the check; Finished comes once, from the event loop.
    void Start(const UpdateSource& source, const QString& currentVersion);
    bool Running() const { return reply_ != nullptr; }

    // For a server whose certificate the system does not trust (tests).
    QList<QSslCertificate> extraCaCertificates;
    int timeoutMs = 15000;

  signals:
    void Finished(const centre::UpdateResult& result);

  private:
    void Fetch(const QUrl& url, qint64 limit);
    void Fetched();
    void Finish(UpdateResult result);

    QNetworkAccessManager* network_;
    QNetworkReply* reply_ = nullptr;
    UpdateSource source_;
    QString current_;
    QByteArray versionFile_;
    bool readingSignature_ = false;
    bool tooLarge_ = false;
};

// The user's side of the check: a small window that starts it with "Go" and
// says what it found.
class TWebUpdateWizard : public QDialog {
    Q_OBJECT
  public:
    TWebUpdateWizard(QWidget* owner, UpdateSource source, QString currentVersion);

    void Go();
    // The text the window shows for a result.
    static QString ResultText(const UpdateResult& result, const QString& currentVersion);

    UpdateChecker* Checker;
    QLabel* labText;
    QPushButton *butGo, *butExit;
    bool Checking() const { return Checker->Running(); }

  private:
    UpdateSource source_;
    QString current_;
};

}  // namespace centre
