// PEM private keys read through libcrypto, plain and encrypted, against ssh-keygen's digest of the
// matching public key.

#include "QNTestKeys.h"

#include "fingerprint/QNFingerprint.h"

#include <gtest/gtest.h>

namespace {

const QString kPassphrase = QStringLiteral("correct horse battery");

struct Outcome {
    QString text;
    bool needsPassphrase = false;
};

// The out-flag starts opposite to what we expect of it so that a missing write shows.
Outcome privateDigest(const QByteArray& data, const QString& passphrase, bool flagBefore) {
    Outcome outcome;
    outcome.needsPassphrase = flagBefore;
    outcome.text =
        QNFingerprint::fingerprintWithData(data, passphrase)->fingerprintString(true, &outcome.needsPassphrase);
    return outcome;
}

} // namespace

TEST(FingerprintPrivate, PlainPEMKeysMatchTheirPublicKey) {
    const struct {
        const char* name;
        const char* type;
        QStringList options;
        const char* header;
        quint32 expectedType;
    } cases[] = {
        {"rsa-traditional-1024", "rsa", {"-b", "1024", "-m", "PEM"}, "RSA PRIVATE KEY", QNFingerprintTypeRSA},
        {"rsa-traditional-3072", "rsa", {"-b", "3072", "-m", "PEM"}, "RSA PRIVATE KEY", QNFingerprintTypeRSA},
        {"rsa-pkcs8-2048", "rsa", {"-b", "2048", "-m", "PKCS8"}, "PRIVATE KEY", QNFingerprintTypeRSA},
        {"dsa-traditional", "dsa", {"-m", "PEM"}, "DSA PRIVATE KEY", QNFingerprintTypeDSA},
        {"dsa-pkcs8", "dsa", {"-m", "PKCS8"}, "PRIVATE KEY", QNFingerprintTypeDSA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QNTestKey> key =
            QNTestKeys::shared().key(QString::fromLatin1(c.name), QString::fromLatin1(c.type), c.options);
        if (!key && QByteArray(c.type) == "dsa") {
            continue; // this ssh-keygen no longer makes DSA keys
        }
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->privateFile.startsWith("-----BEGIN " + QByteArray(c.header) + "-----"));
        const auto fingerprint = QNFingerprint::fingerprintWithData(key->privateFile, QString());
        EXPECT_EQ(privateDigest(key->privateFile, QString(), true).text, key->md5);
        EXPECT_EQ(fingerprint->fingerprintString(true, nullptr), key->md5);
        EXPECT_EQ(fingerprint->type(), c.expectedType);
        // libcrypto never asked for a passphrase for an unencrypted key.
        EXPECT_FALSE(fingerprint->needsPassphrase());
        // A passphrase that is not needed does no harm, and text before the block is skipped.
        EXPECT_EQ(privateDigest(key->privateFile, kPassphrase, true).text, key->md5);
        EXPECT_EQ(privateDigest("Some notes\n" + key->privateFile, QString(), true).text, key->md5);
        // Read as a public file, a PEM key has no public key line.
        EXPECT_TRUE(fingerprint->fingerprintString(false, nullptr).isNull());
    }
}

TEST(FingerprintPrivate, EncryptedPEMKeys) {
    const struct {
        const char* name;
        QStringList options;
        const char* marker;
    } cases[] = {
        {"rsa-traditional-encrypted", {"-b", "2048", "-m", "PEM"}, "Proc-Type: 4,ENCRYPTED"},
        {"rsa-pkcs8-encrypted", {"-b", "2048", "-m", "PKCS8"}, "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QNTestKey> key =
            QNTestKeys::shared().key(QString::fromLatin1(c.name), QStringLiteral("rsa"),
                                     c.options + QStringList{QStringLiteral("-N"), kPassphrase});
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->privateFile.contains(c.marker));

        const Outcome none = privateDigest(key->privateFile, QString(), false);
        EXPECT_TRUE(none.text.isNull());
        EXPECT_TRUE(none.needsPassphrase);

        const Outcome right = privateDigest(key->privateFile, kPassphrase, true);
        EXPECT_EQ(right.text, key->md5);

        for (const QString& wrong : {QStringLiteral("wrong horse battery"), QString(QStringLiteral(""))}) {
            const Outcome outcome = privateDigest(key->privateFile, wrong, true);
            EXPECT_TRUE(outcome.text.isNull());
            EXPECT_FALSE(outcome.needsPassphrase);
        }

        // One object, first without and then with the passphrase: the flag is recomputed each time.
        const auto fingerprint = QNFingerprint::fingerprintWithData(key->privateFile, QString());
        EXPECT_TRUE(fingerprint->fingerprintString(true, nullptr).isNull());
        EXPECT_TRUE(fingerprint->needsPassphrase());
        fingerprint->setPassphrase(kPassphrase);
        EXPECT_EQ(fingerprint->fingerprintString(true, nullptr), key->md5);
        EXPECT_FALSE(fingerprint->needsPassphrase());
    }
}

TEST(FingerprintPrivate, ForeignAndBrokenKeysFailWithoutAskingForAPassphrase) {
    QNTestKeys& keys = QNTestKeys::shared();
    const auto made = [&](const char* name, const char* type, const QStringList& options) {
        const std::optional<QNTestKey> key = keys.key(QString::fromLatin1(name), QString::fromLatin1(type), options);
        EXPECT_TRUE(key) << name;
        return key ? *key : QNTestKey();
    };
    const QNTestKey ecdsa = made("ecdsa-pem", "ecdsa", {"-m", "PEM"});
    ASSERT_TRUE(ecdsa.privateFile.startsWith("-----BEGIN EC PRIVATE KEY-----"));
    QByteArray truncatedPEM = made("rsa-traditional-1024", "rsa", {"-b", "1024", "-m", "PEM"}).privateFile;
    truncatedPEM.chop(200);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"ECDSA traditional", ecdsa.privateFile},
        {"ECDSA PKCS#8", made("ecdsa-pkcs8", "ecdsa", {"-m", "PKCS8"}).privateFile},
        {"public key line", made("rsa1024", "rsa", {"-b", "1024"}).publicLine},
        {"truncated PEM", truncatedPEM},
        {"empty", QByteArray()},
        {"PEM armour around nothing", "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) {
        for (const QString& passphrase : {QString(), kPassphrase}) {
            const Outcome outcome = privateDigest(c.data, passphrase, true);
            EXPECT_TRUE(outcome.text.isNull()) << c.name;
            EXPECT_FALSE(outcome.needsPassphrase) << c.name;
        }
    }
}

TEST(FingerprintPrivate, PassphraseCallbackSuppliesNothing) {
    QNFingerprint fingerprint{QByteArray(), QString()};
    char buffer[16] = {};
    EXPECT_EQ(QNFingerprintKeyPassphraseCallback(buffer, sizeof buffer, 0, &fingerprint), 0);
    EXPECT_TRUE(fingerprint.needsPassphrase());
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(QNFingerprintKeyPassphraseCallback(buffer, sizeof buffer, 0, nullptr), 0);
}

TEST(FingerprintPrivate, ClassSetUpAndTearDownAreHarmless) {
    const std::optional<QNTestKey> key =
        QNTestKeys::shared().key(QStringLiteral("rsa-pkcs8-encrypted-lifecycle"), QStringLiteral("rsa"),
                                 {QStringLiteral("-b"), QStringLiteral("1024"), QStringLiteral("-m"),
                                  QStringLiteral("PKCS8"), QStringLiteral("-N"), kPassphrase});
    ASSERT_TRUE(key);
    QNFingerprint::init();
    QNFingerprint::init();
    EXPECT_EQ(privateDigest(key->privateFile, kPassphrase, false).text, key->md5);
    QNFingerprint::destroy();
    QNFingerprint::destroy();
    // Decryption still works after a tear-down: nothing was unloaded under the tunnel's feet.
    EXPECT_EQ(privateDigest(key->privateFile, kPassphrase, false).text, key->md5);
    QNFingerprint::init();
    EXPECT_EQ(QNFingerprint::fingerprintWithData(key->publicLine, QString())->fingerprintString(false, nullptr),
              key->md5);
}
