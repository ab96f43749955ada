// The control centre's update check on what a server (or anyone between it and the
// centre) sends: the version file is read strictly, versions compare as numbers with
// missing parts counting as 0, and no signature but the genuine one is taken: a key
// made at start signs a fixed file, and the input is tried as the signature of that
// file and as a file under the genuine signature.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "centre/shell/update_check.h"
#include "fuzz/fuzz_check.h"

namespace {

const QByteArray kSignedFile = "version=1.0.1.0\npackage=zemta\nnotes=Live weight on a second monitor\n";

struct TKey {
    QByteArray publicPem;
    QByteArray signature;
};

const TKey& Key() {
    static const TKey key = [] {
        TKey k;
        EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        FUZZ_CHECK(pkey != nullptr);
        BIO* bio = BIO_new(BIO_s_mem());
        FUZZ_CHECK(PEM_write_bio_PUBKEY(bio, pkey) == 1);
        char* pem = nullptr;
        const long length = BIO_get_mem_data(bio, &pem);
        k.publicPem = QByteArray(pem, int(length));
        BIO_free(bio);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t size = 0;
        FUZZ_CHECK(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey) == 1);
        FUZZ_CHECK(EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(kSignedFile.data()),
                                  size_t(kSignedFile.size())) == 1);
        k.signature.resize(qsizetype(size));
        FUZZ_CHECK(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(k.signature.data()), &size,
                                  reinterpret_cast<const unsigned char*>(kSignedFile.data()),
                                  size_t(kSignedFile.size())) == 1);
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(pkey);
        QString why;
        FUZZ_CHECK(centre::VerifyDetachedSignature(kSignedFile, k.signature, k.publicPem, &why));
        return k;
    }();
    return key;
}

void VersionFile(const QByteArray& bytes) {
    static const QRegularExpression packageName("^[a-z0-9][a-z0-9+.-]{1,62}$");
    centre::UpdateInfo info;
    QString why;
    if (centre::ParseVersionFile(bytes, info, &why)) {
        FUZZ_CHECK(centre::IsVersionText(info.version));
        FUZZ_CHECK(centre::CompareVersions(info.version, info.version) == 0);
        // The package name is shown inside a command the user types.
        FUZZ_CHECK(info.package.isEmpty() || packageName.match(info.package).hasMatch());
        FUZZ_CHECK(info.notes.size() <= 500 && !info.notes.contains('\n'));
    } else {
        FUZZ_CHECK(!why.isEmpty());
    }
}

// The version padded to four parts with zeros compares equal to it.
QString Padded(const QString& version) {
    QString padded = version;
    for (qsizetype parts = version.count('.') + 1; parts < 4; ++parts) padded += ".0";
    return padded;
}

void Versions(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    const QString a = QString::fromUtf8(lines.value(0)), b = QString::fromUtf8(lines.value(1));
    for (const QString& v : {a, b}) {
        if (!centre::IsVersionText(v)) continue;
        const QStringList parts = v.split('.');
        FUZZ_CHECK(parts.size() >= 1 && parts.size() <= 4);
        for (const QString& part : parts) {
            bool number = false;
            const int value = part.toInt(&number);
            FUZZ_CHECK(number && value >= 0 && value <= 65535);
        }
        FUZZ_CHECK(centre::CompareVersions(v, Padded(v)) == 0);
    }
    if (centre::IsVersionText(a) && centre::IsVersionText(b)) {
        const int ab = centre::CompareVersions(a, b), ba = centre::CompareVersions(b, a);
        FUZZ_CHECK((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0));
        FUZZ_CHECK(ab == centre::CompareVersions(Padded(a), Padded(b)));
    }
}

void Signatures(const QByteArray& bytes) {
    const TKey& key = Key();
    QString why;
    const bool asSignature = centre::VerifyDetachedSignature(kSignedFile, bytes, key.publicPem, &why);
    FUZZ_CHECK(asSignature == (bytes == key.signature));
    if (!asSignature) FUZZ_CHECK(!why.isEmpty());
    const bool asFile = centre::VerifyDetachedSignature(bytes, key.signature, key.publicPem, nullptr);
    FUZZ_CHECK(asFile == (bytes == kSignedFile));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    VersionFile(bytes);
    Versions(bytes);
    Signatures(bytes);
    return 0;
}
