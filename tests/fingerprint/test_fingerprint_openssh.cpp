// Today's key files: every key type ssh-keygen makes, as public line, authorised-keys line, certificate and
// OpenSSH private key (plain and encrypted), against ssh-keygen's own MD5 and SHA-256 digests.

#include "QNTestKeys.h"

#include "fingerprint/QNBcryptPbkdf.h"
#include "fingerprint/QNFingerprint.h"

#include <gtest/gtest.h>

namespace {

const QString kPassphrase = QStringLiteral("correct horse battery");

struct Read {
    QString md5;
    QString sha256;
    quint32 type = QNFingerprintTypeNone;
    bool needsPassphrase = false;
};

Read readKey(const QByteArray& data, bool privateKey, const QString& passphrase) {
    Read read;
    const auto fingerprint = QNFingerprint::fingerprintWithData(data, passphrase);
    read.md5 = fingerprint->fingerprintString(privateKey, &read.needsPassphrase);
    read.type = fingerprint->type();
    if (!read.md5.isNull()) {
        read.sha256 = fingerprint->fingerprintSHA256String(privateKey, nullptr);
    }
    return read;
}

} // namespace

// Published vectors of the bcrypt KDF (OpenBSD's regression tests), including NUL bytes in passphrase and
// salt, a key longer than one 32-byte block and a long passphrase.
TEST(FingerprintOpenSSH, BcryptKDFVectors) {
    const struct {
        QByteArray passphrase;
        QByteArray salt;
        quint32 rounds;
        QByteArray key;
    } cases[] = {
        {"password", "salt", 4, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {"password", QByteArray(1, '\0'), 4, "c12b566235eee04c212598970a579a67"},
        {QByteArray(1, '\0'), "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {QByteArray("password\0", 9), QByteArray("salt\0", 5), 4,
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
        {QByteArray("pass\0wor", 8), QByteArray("sa\0l", 4), 4, "c2bffd9db38f6569efef4372f4de83c0"},
        {"password", "salt", 8,
         "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec76227ea66088b849b20ab7aa478010246e74bba51723f"
         "efa9f9474d6508845e8d"},
        {"password", "salt", 42, "833cf0dcf56db65608e8f0dc0ce882bd"},
        {"Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
         "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
         "ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat "
         "nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit "
         "anim id est laborum.",
         QByteArray("salis\0", 6), 8, "10978b07253df57f71a162eb0e8ad30a"},
    };
    for (const auto& c : cases) {
        const QByteArray expected = QByteArray::fromHex(c.key);
        const std::optional<QByteArray> key = QNBcryptPbkdf::derive(c.passphrase, c.salt, c.rounds, expected.size());
        ASSERT_TRUE(key) << c.rounds;
        EXPECT_EQ(key->toHex(), c.key) << c.passphrase.left(20).constData() << " " << c.rounds;
    }
    // Out of range: no passphrase, no salt, no rounds, no key, too long a key.
    EXPECT_FALSE(QNBcryptPbkdf::derive("", "salt", 4, 32));
    EXPECT_FALSE(QNBcryptPbkdf::derive("password", "", 4, 32));
    EXPECT_FALSE(QNBcryptPbkdf::derive("password", "salt", 0, 32));
    EXPECT_FALSE(QNBcryptPbkdf::derive("password", "salt", 4, 0));
    EXPECT_FALSE(QNBcryptPbkdf::derive("password", "salt", 4, QNBcryptPbkdf::kMaximumKeyLength + 1));
}

TEST(FingerprintOpenSSH, EveryTypeInEveryFormMatchesSshKeygen) {
    QNTestKeys& keys = QNTestKeys::shared();
    const struct {
        const char* name;
        const char* type;
        QStringList options;
        quint32 plainType;
        quint32 certificateType;
    } types[] = {
        {"rsa", "rsa", {"-b", "2048"}, QNFingerprintTypeRSA, QNFingerprintTypeRSACertificateV1},
        {"dsa", "dsa", {}, QNFingerprintTypeDSA, QNFingerprintTypeDSSCertificateV1},
        {"ed25519", "ed25519", {}, QNFingerprintTypeEd25519, QNFingerprintTypeEd25519CertificateV1},
        {"ecdsa", "ecdsa", {"-b", "256"}, QNFingerprintTypeECDSA256, QNFingerprintTypeECDSA256CertificateV1},
        {"ecdsa384", "ecdsa", {"-b", "384"}, QNFingerprintTypeECDSA384, QNFingerprintTypeECDSA384CertificateV1},
        {"ecdsa521", "ecdsa", {"-b", "521"}, QNFingerprintTypeECDSA521, QNFingerprintTypeECDSA521CertificateV1},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.name);
        const std::optional<QNTestKey> key =
            keys.key(QString::fromLatin1(t.name), QString::fromLatin1(t.type), t.options);
        const std::optional<QNTestKey> encrypted = keys.key(
            QStringLiteral("%1-encrypted").arg(t.name), QString::fromLatin1(t.type),
            t.options + QStringList{QStringLiteral("-N"), kPassphrase, QStringLiteral("-a"), QStringLiteral("4")});
        if (!key && t.plainType == QNFingerprintTypeDSA) {
            continue; // this ssh-keygen no longer makes DSA keys
        }
        ASSERT_TRUE(key && encrypted);
        ASSERT_TRUE(key->privateFile.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
        ASSERT_TRUE(encrypted->privateFile.contains("-----BEGIN OPENSSH PRIVATE KEY-----"));
        const std::optional<QByteArray> certificate = keys.certificate(*key);
        ASSERT_TRUE(certificate);
        // ssh-keygen gives a certificate the digest of the key it certifies; so do we.
        EXPECT_EQ(QNTestKeys::oracle(keys.writeFile(QStringLiteral("cert"), *certificate)), key->md5);

        const Read expected{key->md5, key->sha256, t.plainType, false};
        const Read failed{QString(), QString(), QNFingerprintTypeNone, false};
        const struct {
            const char* form;
            QByteArray data;
            bool privateKey;
            QString passphrase;
            Read outcome;
        } forms[] = {
            {"public line", key->publicLine, false, QString(), expected},
            {"authorised-keys line", "command=\"echo a b\",no-pty " + key->publicLine, false, QString(), expected},
            {"certificate", *certificate, false, QString(), {key->md5, key->sha256, t.certificateType, false}},
            {"certificate with options",
             "cert-authority " + *certificate,
             false,
             QString(),
             {key->md5, key->sha256, t.certificateType, false}},
            {"private", key->privateFile, true, QString(), expected},
            {"private, needless passphrase", key->privateFile, true, kPassphrase, expected},
            {"private read as public", key->privateFile, false, QString(), failed},
            {"encrypted, right passphrase",
             encrypted->privateFile,
             true,
             kPassphrase,
             {encrypted->md5, encrypted->sha256, t.plainType, false}},
            {"encrypted, wrong passphrase", encrypted->privateFile, true, QStringLiteral("wrong horse"), failed},
            {"encrypted, empty passphrase", encrypted->privateFile, true, QStringLiteral(""), failed},
            {"encrypted, no passphrase",
             encrypted->privateFile,
             true,
             QString(),
             {QString(), QString(), QNFingerprintTypeNone, true}},
        };
        for (const auto& f : forms) {
            const Read read = readKey(f.data, f.privateKey, f.passphrase);
            EXPECT_EQ(read.md5, f.outcome.md5) << f.form;
            EXPECT_EQ(read.sha256, f.outcome.sha256) << f.form;
            EXPECT_EQ(read.type, f.outcome.type) << f.form;
            EXPECT_EQ(read.needsPassphrase, f.outcome.needsPassphrase) << f.form;
        }
        EXPECT_TRUE(QNFingerprint::isPrivateKeyFile(key->privateFile));
        EXPECT_TRUE(QNFingerprint::isPrivateKeyFile("notes\n" + encrypted->privateFile));
        EXPECT_FALSE(QNFingerprint::isPrivateKeyFile(key->publicLine));
        EXPECT_FALSE(QNFingerprint::isPrivateKeyFile("# -----BEGIN OPENSSH PRIVATE KEY-----\n" + *certificate));

        // The blob is the one in the public line, also when it came out of a certificate or a private file.
        const QByteArray blob = QByteArray::fromBase64(key->publicLine.split(' ').at(1));
        for (const auto& [data, privateKey] : {std::pair{*certificate, false}, std::pair{key->privateFile, true}}) {
            const auto fingerprint = QNFingerprint::fingerprintWithData(data, QString());
            ASSERT_TRUE(fingerprint->fingerprintData(privateKey, nullptr));
            EXPECT_EQ(fingerprint->publicKeyBlob(), blob);
        }
    }
}

// Every cipher ssh-keygen can protect a key with; few KDF rounds, since the KDF is not what is tested here.
TEST(FingerprintOpenSSH, EveryCipher) {
    const char* ciphers[] = {
        "aes128-ctr",
        "aes192-ctr",
        "aes256-ctr",
        "aes128-cbc",
        "aes192-cbc",
        "aes256-cbc",
        "3des-cbc",
        "aes128-gcm@openssh.com",
        "aes256-gcm@openssh.com",
        "chacha20-poly1305@openssh.com",
    };
    for (const char* cipher : ciphers) {
        SCOPED_TRACE(cipher);
        const std::optional<QNTestKey> key = QNTestKeys::shared().key(
            QStringLiteral("cipher-%1").arg(QString::fromLatin1(cipher)), QStringLiteral("ed25519"),
            {QStringLiteral("-N"), kPassphrase, QStringLiteral("-Z"), QString::fromLatin1(cipher), QStringLiteral("-a"),
             QStringLiteral("2")});
        ASSERT_TRUE(key);
        EXPECT_EQ(readKey(key->privateFile, true, kPassphrase).md5, key->md5);
        const Read wrong = readKey(key->privateFile, true, QStringLiteral("correct horse batterz"));
        EXPECT_TRUE(wrong.md5.isNull());
        EXPECT_FALSE(wrong.needsPassphrase);
    }
}
