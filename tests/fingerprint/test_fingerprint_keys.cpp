// Key files made by ssh-keygen, in every form it writes them, against ssh-keygen's own MD5 and SHA-256
// digests.

#include "QNTestKeys.h"

#include "fingerprint/QNBcryptPbkdf.h"
#include "fingerprint/QNFingerprint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kPassphrase = QStringLiteral("correct horse battery");

QString publicDigest(const QByteArray& data) {
    return QNFingerprint::fingerprintWithData(data, QString())->fingerprintString(false, nullptr);
}

QString privateDigest(const QByteArray& data, const QString& passphrase) {
    return QNFingerprint::fingerprintWithData(data, passphrase)->fingerprintString(true, nullptr);
}

// The line ssh-keygen wrote without its comment and line feed.
QByteArray withoutComment(const QByteArray& line) {
    const QList<QByteArray> fields = line.trimmed().split(' ');
    return fields.at(0) + ' ' + fields.at(1);
}

} // namespace

// Published vectors of the bcrypt KDF (OpenBSD's regression tests): NUL bytes in passphrase and salt, keys
// longer than one 32-byte block, and a passphrase longer than a Blowfish key.
TEST(FingerprintKeys, BcryptKDFVectors) {
    const struct {
        QByteArray passphrase;
        QByteArray salt;
        quint32 rounds;
        QByteArray key;
    } cases[] = {
        {"password", "salt", 4, "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {QByteArray("password\0", 9), QByteArray("salt\0", 5), 4,
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
        {QByteArray("pass\0wor", 8), QByteArray("sa\0l", 4), 4, "c2bffd9db38f6569efef4372f4de83c0"},
        {"password", "salt", 8,
         "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec76227ea66088b849b20ab7aa478010246e74bba51723f"
         "efa9f9474d6508845e8d"},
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

// One key of every type, as public line, authorised-keys line, certificate, OpenSSH private file (plain and
// encrypted) and, where ssh-keygen writes them, PEM and PKCS#8 files (plain and encrypted).
TEST(FingerprintKeys, EveryTypeInEveryFormMatchesSshKeygen) {
    QNTestKeys& keys = QNTestKeys::shared();
    // libcrypto reads the PEM files of RSA and DSA keys; ECDSA ones are refused; Ed25519 keys have none.
    enum class PEM { None, Read, Refused };
    const struct {
        const char* type;
        const char* bits;
        quint32 plainType;
        quint32 certificateType;
        PEM pem;
    } types[] = {
        {"rsa", "2048", QNFingerprintTypeRSA, QNFingerprintTypeRSACertificateV1, PEM::Read},
        {"dsa", "", QNFingerprintTypeDSA, QNFingerprintTypeDSSCertificateV1, PEM::Read},
        {"ed25519", "", QNFingerprintTypeEd25519, QNFingerprintTypeEd25519CertificateV1, PEM::None},
        {"ecdsa", "256", QNFingerprintTypeECDSA256, QNFingerprintTypeECDSA256CertificateV1, PEM::Refused},
        {"ecdsa", "384", QNFingerprintTypeECDSA384, QNFingerprintTypeECDSA384CertificateV1, PEM::Refused},
        {"ecdsa", "521", QNFingerprintTypeECDSA521, QNFingerprintTypeECDSA521CertificateV1, PEM::Refused},
    };
    for (const auto& t : types) {
        const QString type = QString::fromLatin1(t.type);
        const QString bits = QString::fromLatin1(t.bits);
        SCOPED_TRACE((type + bits).toStdString());
        const std::optional<QNTestKey> key =
            keys.key(type + bits, type, bits.isEmpty() ? QStringList() : QStringList{"-b", bits});
        if (!key && t.plainType == QNFingerprintTypeDSA) {
            continue; // this ssh-keygen no longer makes DSA keys
        }
        ASSERT_TRUE(key);
        const std::optional<QByteArray> certificate = keys.certificate(*key);
        const std::optional<QByteArray> encrypted = keys.rewritten(*key, {"-N", kPassphrase, "-a", "4"});
        ASSERT_TRUE(certificate && encrypted);
        ASSERT_TRUE(key->privateFile.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));

        const quint32 none = QNFingerprintTypeNone;
        struct Form {
            const char* name;
            QByteArray data;
            bool privateKey;
            QString passphrase;
            quint32 type; // none when the read fails
            bool needsPassphrase = false;
        };
        std::vector<Form> forms = {
            {"public line", key->publicLine, false, QString(), t.plainType},
            {"authorised-keys line", "command=\"echo a b\",no-pty " + key->publicLine, false, QString(), t.plainType},
            {"certificate", *certificate, false, QString(), t.certificateType},
            {"certificate with options", "cert-authority " + *certificate, false, QString(), t.certificateType},
            {"certificate after a commented-out marker", "# -----BEGIN OPENSSH PRIVATE KEY-----\n" + *certificate,
             false, QString(), t.certificateType},
            {"private", key->privateFile, true, QString(), t.plainType},
            {"private after notes, needless passphrase", "notes\n" + key->privateFile, true, kPassphrase, t.plainType},
            {"encrypted", *encrypted, true, kPassphrase, t.plainType},
            {"encrypted, wrong passphrase", *encrypted, true, QStringLiteral("wrong horse"), none},
            {"encrypted, empty passphrase", *encrypted, true, QStringLiteral(""), none},
            {"encrypted, no passphrase", *encrypted, true, QString(), none, true},
        };
        if (t.pem != PEM::None) {
            const std::optional<QByteArray> pem = keys.rewritten(*key, {"-N", "", "-m", "PEM"});
            const std::optional<QByteArray> pkcs8 = keys.rewritten(*key, {"-N", "", "-m", "PKCS8"});
            ASSERT_TRUE(pem && pkcs8);
            ASSERT_TRUE(pem->endsWith("PRIVATE KEY-----\n") && !pem->contains("OPENSSH"));
            ASSERT_TRUE(pkcs8->startsWith("-----BEGIN PRIVATE KEY-----"));
            const quint32 pemType = t.pem == PEM::Read ? t.plainType : none;
            forms.push_back({"PEM", *pem, true, QString(), pemType});
            forms.push_back({"PEM after notes", "Some notes\n" + *pem, true, QString(), pemType});
            forms.push_back({"PKCS#8, needless passphrase", *pkcs8, true, kPassphrase, pemType});
        }
        if (t.pem == PEM::Read) {
            const std::optional<QByteArray> pem = keys.rewritten(*key, {"-N", kPassphrase, "-m", "PEM"});
            const std::optional<QByteArray> pkcs8 = keys.rewritten(*key, {"-N", kPassphrase, "-m", "PKCS8"});
            ASSERT_TRUE(pem && pkcs8);
            ASSERT_TRUE(pem->contains("Proc-Type: 4,ENCRYPTED"));
            ASSERT_TRUE(pkcs8->startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
            forms.push_back({"encrypted PEM", *pem, true, kPassphrase, t.plainType});
            forms.push_back({"encrypted PEM, wrong passphrase", *pem, true, QStringLiteral("wrong horse"), none});
            forms.push_back({"encrypted PEM, empty passphrase", *pem, true, QStringLiteral(""), none});
            forms.push_back({"encrypted PEM, no passphrase", *pem, true, QString(), none, true});
            forms.push_back({"encrypted PKCS#8", *pkcs8, true, kPassphrase, t.plainType});
            forms.push_back({"encrypted PKCS#8, no passphrase", *pkcs8, true, QString(), none, true});
        }
        const QByteArray blob = QByteArray::fromBase64(key->publicLine.split(' ').at(1));
        for (const Form& f : forms) {
            SCOPED_TRACE(f.name);
            const bool read = f.type != none;
            EXPECT_EQ(QNFingerprint::isPrivateKeyFile(f.data), f.privateKey);
            const auto fingerprint = QNFingerprint::fingerprintWithData(f.data, f.passphrase);
            bool needsPassphrase = !f.needsPassphrase; // so that a flag left unwritten shows
            EXPECT_EQ(fingerprint->fingerprintString(f.privateKey, &needsPassphrase), read ? key->md5 : QString());
            EXPECT_EQ(fingerprint->fingerprintSHA256String(f.privateKey, nullptr), read ? key->sha256 : QString());
            EXPECT_EQ(fingerprint->type(), f.type);
            EXPECT_EQ(fingerprint->needsPassphrase(), f.needsPassphrase);
            if (!read) {
                EXPECT_EQ(needsPassphrase, f.needsPassphrase);
            }
            // The blob a server presents: for a certificate or a private file, the plain key's.
            EXPECT_EQ(fingerprint->publicKeyBlob(), read ? std::optional<QByteArray>(blob) : std::nullopt);
            if (f.needsPassphrase) {
                // The same object, given the passphrase afterwards, reads the key and stops asking.
                fingerprint->setPassphrase(kPassphrase);
                EXPECT_EQ(fingerprint->fingerprintString(true, nullptr), key->md5);
                EXPECT_FALSE(fingerprint->needsPassphrase());
            }
            // New data on a used object replaces the old key.
            fingerprint->setData("garbage");
            EXPECT_TRUE(fingerprint->fingerprintString(f.privateKey, nullptr).isNull());
            EXPECT_EQ(fingerprint->type(), none);
        }
        // Each reader refuses the other's files.
        EXPECT_TRUE(publicDigest(key->privateFile).isNull());
        EXPECT_TRUE(privateDigest(key->publicLine, kPassphrase).isNull());
    }
}

// Every cipher ssh-keygen can protect a key with; few KDF rounds, since the KDF is not what is tested here.
TEST(FingerprintKeys, EveryCipher) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().ed25519();
    ASSERT_TRUE(key);
    for (const char* cipher :
         {"aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc",
          "aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        SCOPED_TRACE(cipher);
        const std::optional<QByteArray> file =
            QNTestKeys::shared().rewritten(*key, {"-N", kPassphrase, "-Z", QString::fromLatin1(cipher), "-a", "2"});
        ASSERT_TRUE(file);
        EXPECT_EQ(privateDigest(*file, kPassphrase), key->md5);
        bool needsPassphrase = true;
        EXPECT_TRUE(QNFingerprint::fingerprintWithData(*file, QStringLiteral("correct horse batterz"))
                        ->fingerprintString(true, &needsPassphrase)
                        .isNull());
        EXPECT_FALSE(needsPassphrase);
    }
}

TEST(FingerprintKeys, PublicLineSurroundings) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(2048);
    const std::optional<QNTestKey> other = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key && other);
    const QByteArray line = key->publicLine;
    const QByteArray bare = withoutComment(line);
    const QByteArray comment = "# made for the test\n";
    const struct {
        const char* name;
        QByteArray data;
        QString md5;
    } cases[] = {
        {"no comment, no line feed", bare, key->md5},
        {"carriage return line ends", bare + "\r\n", key->md5},
        {"comments and blank lines first", "\n" + comment + "  \n\t\n" + comment + line, key->md5},
        {"indented key line", "  \t" + line, key->md5},
        {"several blanks before the base64", "ssh-rsa   \t" + line.mid(8), key->md5},
        {"garbage line first", "not a key at all\n" + line, key->md5},
        {"key name alias", "rsa " + line.mid(8), key->md5},
        // A line without a comment ends at its line feed: the next line does not join its base64.
        {"no comment, then a comment line", bare + "\n# trailing\n", key->md5},
        // Authorised-keys options before the key.
        {"escaped quotes inside", "command=\"echo \\\"a b\\\" c\",no-pty " + line, key->md5},
        {"tab after options", "from=\"10.0.0.1\"\t" + line, key->md5},
        {"options after a comment line", "# authorized keys\n\nno-pty " + line, key->md5},
        {"indented options", "  environment=\"A=b c\" " + line, key->md5},
        {"after a line of options without a key", "no-pty\nno-pty " + line, key->md5},
        // The protocol-1 pass tries only the first key line as protocol 1 and reads the lines after it as
        // protocol-2 lines, so of several protocol-2 keys the second one is the one fingerprinted.
        {"two keys", line + other->publicLine, other->md5},
        {"two keys without comments", bare + '\n' + withoutComment(other->publicLine) + '\n', other->md5},
        // A line that is not a key does not count as the first one.
        {"two keys after a comment", comment + line + other->publicLine, other->md5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(publicDigest(c.data), c.md5) << c.name;
    }
}

TEST(FingerprintKeys, PassphraseCallbackSuppliesNothing) {
    QNFingerprint fingerprint{QByteArray(), QString()};
    char buffer[16] = {};
    EXPECT_EQ(QNFingerprintKeyPassphraseCallback(buffer, sizeof buffer, 0, &fingerprint), 0);
    EXPECT_TRUE(fingerprint.needsPassphrase());
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(QNFingerprintKeyPassphraseCallback(buffer, sizeof buffer, 0, nullptr), 0);
}

TEST(FingerprintKeys, ClassSetUpAndTearDownAreHarmless) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const std::optional<QByteArray> pkcs8 = QNTestKeys::shared().rewritten(*key, {"-N", kPassphrase, "-m", "PKCS8"});
    ASSERT_TRUE(pkcs8);
    QNFingerprint::init();
    QNFingerprint::init();
    EXPECT_EQ(privateDigest(*pkcs8, kPassphrase), key->md5);
    QNFingerprint::destroy();
    QNFingerprint::destroy();
    // Decryption still works after a tear-down: nothing was unloaded under the tunnel's feet.
    EXPECT_EQ(privateDigest(*pkcs8, kPassphrase), key->md5);
    QNFingerprint::init();
    EXPECT_EQ(publicDigest(key->publicLine), key->md5);
}
