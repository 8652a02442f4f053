// Hostile key files: cut, stretched and random bytes must give a clear failure, never a crash (these tests
// earn their keep under the asan preset).

#include "QNTestKeys.h"

#include "fingerprint/QNFingerprint.h"
#include "fingerprint/QNOpenSSHPrivateKey.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray blobOf(const QByteArray& line) {
    return QByteArray::fromBase64(line.split(' ').at(1));
}

// A wire blob with the length field at byteOffset replaced.
QByteArray withLength(QByteArray blob, qsizetype byteOffset, quint32 length) {
    blob.replace(byteOffset, 4, qnWireUInt32(length));
    return blob;
}

const QByteArray kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
const QByteArray kEnd = "-----END OPENSSH PRIVATE KEY-----\n";
const QByteArray kMagic = QByteArray("openssh-key-v1\0", 15);

QByteArray armoured(const QByteArray& decoded) {
    QByteArray text = decoded.toBase64();
    for (qsizetype at = 70; at < text.size(); at += 71) {
        text.insert(at, '\n');
    }
    return kBegin + text + '\n' + kEnd;
}

QByteArray unarmoured(const QByteArray& file) {
    return QByteArray::fromBase64(file.mid(kBegin.size(), file.size() - kBegin.size() - kEnd.size()));
}

// The parts of an OpenSSH private key file, to be put together again after a change.
struct OpenSSHParts {
    QByteArray cipher = "none";
    QByteArray kdf = "none";
    QByteArray kdfOptions;
    quint32 keyCount = 1;
    QByteArray publicBlob;
    QByteArray section;
    QByteArray tail; // the tag of an AEAD cipher, or garbage

    QByteArray file() const {
        return armoured(kMagic + qnWireString(cipher) + qnWireString(kdf) + qnWireString(kdfOptions) +
                        qnWireUInt32(keyCount) + qnWireString(publicBlob) + qnWireString(section) + tail);
    }
};

// An unencrypted file from its key's parts: check words, key, comment and padding to the block size.
QByteArray plainSection(quint32 check1, quint32 check2, const QByteArray& key) {
    QByteArray section = qnWireUInt32(check1) + qnWireUInt32(check2) + key + qnWireString("comment");
    for (char pad = 1; section.size() % 8 != 0; ++pad) {
        section += pad;
    }
    return section;
}

// Reads an ssh-keygen file back into its parts.
OpenSSHParts partsOf(const QByteArray& file) {
    const QByteArray decoded = unarmoured(file);
    qsizetype at = kMagic.size();
    const auto number = [&] {
        at += 4;
        return qFromBigEndian<quint32>(decoded.constData() + at - 4);
    };
    const auto field = [&] {
        const qsizetype length = qsizetype(number());
        at += length;
        return decoded.mid(at - length, length);
    };
    OpenSSHParts parts;
    parts.cipher = field();
    parts.kdf = field();
    parts.kdfOptions = field();
    parts.keyCount = number();
    parts.publicBlob = field();
    parts.section = field();
    parts.tail = decoded.mid(at);
    return parts;
}

} // namespace

TEST(FingerprintHostile, EveryTruncatedBlobFails) {
    QNTestKeys& keys = QNTestKeys::shared();
    const std::optional<QNTestKey> rsa = keys.rsa(1024);
    const std::optional<QNTestKey> ed25519 = keys.ed25519();
    const std::optional<QNTestKey> ecdsa = keys.ecdsa(521);
    ASSERT_TRUE(rsa && ed25519 && ecdsa);
    // DSA only where this ssh-keygen still makes such keys.
    for (const std::optional<QNTestKey>& key : {rsa, keys.dsa(), ed25519, ecdsa}) {
        if (!key) {
            continue;
        }
        const QByteArray name = key->publicLine.split(' ').at(0);
        const QByteArray blob = blobOf(key->publicLine);
        for (qsizetype length = 0; length < blob.size(); ++length) {
            EXPECT_TRUE(qnReadBothWays(qnKeyLine(name, blob.left(length))).publicText.isNull())
                << name.constData() << length;
        }
    }
}

// Blobs with lengths past their end or near 2^32, numbers over their bound or negative, names that are no key
// type, and curve points or Ed25519 keys of the wrong shape.
TEST(FingerprintHostile, BrokenBlobs) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    const std::optional<QNTestKey> ecdsa = QNTestKeys::shared().ecdsa(256);
    ASSERT_TRUE(key && ecdsa);
    const QByteArray blob = blobOf(key->publicLine);
    const qsizetype eAt = 4 + 7;
    const qsizetype nAt = eAt + 4 + 3;
    ASSERT_EQ(blob.mid(eAt, 4), qnWireUInt32(3));
    ASSERT_EQ(blob.mid(nAt, 4), qnWireUInt32(129));
    QByteArray negativeModulus = blob;
    negativeModulus.remove(nAt + 4, 1); // drop the sign byte: the top bit now reads as negative
    negativeModulus = withLength(negativeModulus, nAt, 128);
    QByteArray negativeExponent = blob;
    negativeExponent[eAt + 4] = '\x81';
    const QByteArray oversize = qnWireString("ssh-rsa") + qnWireString("\x01\x00\x01") + qnWireUInt32(8193) +
                                QByteArray(1, '\0') + QByteArray(8192, '\x5a');
    const QByteArray certificate = "ssh-rsa-cert-v01@openssh.com";

    const QByteArray p256 = qnWireString("ecdsa-sha2-nistp256");
    const QByteArray point = blobOf(ecdsa->publicLine).mid(p256.size() + 12 + 4);
    ASSERT_EQ(blobOf(ecdsa->publicLine), p256 + qnWireString("nistp256") + qnWireString(point));
    ASSERT_EQ(point.size(), 65);
    QByteArray offCurve = point;
    offCurve[64] = char(offCurve[64] ^ 1);
    const auto p256Line = [&](const QByteArray& curve, const QByteArray& point) {
        return qnKeyLine("ecdsa-sha2-nistp256", p256 + qnWireString(curve) + qnWireString(point));
    };
    const QByteArray ed25519 = qnWireString("ssh-ed25519");

    const struct {
        const char* name;
        QByteArray line;
    } cases[] = {
        {"name length past the end", qnKeyLine("ssh-rsa", withLength(blob, 0, quint32(blob.size())))},
        {"name length 2^32-1", qnKeyLine("ssh-rsa", withLength(blob, 0, 0xFFFFFFFFu))},
        {"name length 2^31", qnKeyLine("ssh-rsa", withLength(blob, 0, 0x80000000u))},
        {"name length zero", qnKeyLine("ssh-rsa", withLength(blob, 0, 0))},
        {"exponent length past the end", qnKeyLine("ssh-rsa", withLength(blob, eAt, quint32(blob.size())))},
        {"exponent length 2^32-4", qnKeyLine("ssh-rsa", withLength(blob, eAt, 0xFFFFFFFCu))},
        {"modulus one byte longer than the blob", qnKeyLine("ssh-rsa", withLength(blob, nAt, 130))},
        {"modulus length 2^32-1", qnKeyLine("ssh-rsa", withLength(blob, nAt, 0xFFFFFFFFu))},
        {"modulus over the number bound", qnKeyLine("ssh-rsa", oversize)},
        {"negative modulus", qnKeyLine("ssh-rsa", negativeModulus)},
        {"negative exponent", qnKeyLine("ssh-rsa", negativeExponent)},
        {"unknown blob name", qnKeyLine("ssh-rsa", qnWireString("ssh-xyz") + blob.mid(eAt))},
        {"rsa1 as a blob name", qnKeyLine("ssh-rsa", qnWireString("rsa1") + blob.mid(eAt))},
        {"certificate nonce length past the end",
         qnKeyLine(certificate, qnWireString(certificate) + qnWireUInt32(0x7FFFFFFF) + blob.mid(eAt))},
        {"other curve named", p256Line("nistp384", point)},
        {"point off the curve", p256Line("nistp256", offCurve)},
        {"compressed point", p256Line("nistp256", '\x02' + point.mid(1, 32))},
        {"point at infinity", p256Line("nistp256", QByteArray(1, '\0'))},
        {"point too short", p256Line("nistp256", point.left(64))},
        {"point of a bigger curve",
         qnKeyLine("ecdsa-sha2-nistp384",
                   qnWireString("ecdsa-sha2-nistp384") + qnWireString("nistp384") + qnWireString(point))},
        {"Ed25519 key of 31 bytes", qnKeyLine("ssh-ed25519", ed25519 + qnWireString(QByteArray(31, 'k')))},
        {"Ed25519 key of 33 bytes", qnKeyLine("ssh-ed25519", ed25519 + qnWireString(QByteArray(33, 'k')))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(qnReadBothWays(c.line).publicText.isNull()) << c.name;
        EXPECT_TRUE(qnReadBothWays("no-pty " + c.line).publicText.isNull()) << c.name;
    }
}

// Broken private key files fail, with or without a passphrase, and never ask for one.
TEST(FingerprintHostile, BrokenPrivateKeys) {
    QNTestKeys& keys = QNTestKeys::shared();
    const std::optional<QNTestKey> key = keys.ed25519();
    // Encrypted with the passphrase qnReadBothWays gives, and few rounds.
    const std::optional<QNTestKey> encrypted =
        keys.key(QStringLiteral("ed25519-hostile"), QStringLiteral("ed25519"), {"-N", "pass phrase", "-a", "2"});
    const std::optional<QNTestKey> pem =
        keys.key(QStringLiteral("hostile-pem"), QStringLiteral("rsa"), {"-b", "1024", "-m", "PEM"});
    ASSERT_TRUE(key && encrypted && pem);
    const OpenSSHParts plain = partsOf(key->privateFile);
    const OpenSSHParts locked = partsOf(encrypted->privateFile);
    // The parts put together again read as the original.
    ASSERT_EQ(qnReadBothWays(plain.file()).privateText, key->md5);
    ASSERT_EQ(qnReadBothWays(locked.file()).privateText, encrypted->md5);

    // The private key's fields: name, public key, secret key (whose second half is the public key again).
    const QByteArray fields = plain.section.mid(8, 15 + 36 + 68);
    ASSERT_EQ(plain.section.left(4), plain.section.mid(4, 4));
    QByteArray otherPublic = fields;
    otherPublic[15 + 4] = char(otherPublic[15 + 4] ^ 1);
    otherPublic[15 + 36 + 4 + 32] = char(otherPublic[15 + 36 + 4 + 32] ^ 1);
    QByteArray wrongTail = fields;
    wrongTail[15 + 36 + 4 + 32] = char(wrongTail[15 + 36 + 4 + 32] ^ 1);
    QByteArray badPadding = plainSection(7, 7, fields);
    badPadding[badPadding.size() - 1] = char(badPadding[badPadding.size() - 1] + 1);
    const QByteArray rawPlain = unarmoured(plain.file());
    const qsizetype publicLengthAt = 15 + 8 + 8 + 4 + 4;
    const qsizetype sectionLengthAt = publicLengthAt + 4 + plain.publicBlob.size();
    const auto changed = [](OpenSSHParts parts, const std::function<void(OpenSSHParts&)>& change) {
        change(parts);
        return parts.file();
    };
    const auto withSection = [&](const QByteArray& section) {
        return changed(plain, [&](OpenSSHParts& p) { p.section = section; });
    };
    const auto withOptions = [&](const QByteArray& options) {
        return changed(locked, [&](OpenSSHParts& p) { p.kdfOptions = options; });
    };
    const QByteArray salt(16, 's');
    QByteArray badBase64 = plain.file();
    badBase64[kBegin.size() + 10] = '*';

    const struct {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"no keys", changed(plain, [](OpenSSHParts& p) { p.keyCount = 0; })},
        {"two keys", changed(plain, [](OpenSSHParts& p) { p.keyCount = 2; })},
        {"check words differ", withSection(plainSection(7, 8, fields))},
        {"padding miscounted", withSection(badPadding)},
        {"section not whole blocks", changed(plain, [](OpenSSHParts& p) { p.section.chop(1); })},
        {"private key of another public key", withSection(plainSection(7, 7, otherPublic))},
        {"Ed25519 secret key with another public half", withSection(plainSection(7, 7, wrongTail))},
        {"unknown type in the section", withSection(plainSection(7, 7, qnWireString("ssh-ed25518") + fields.mid(15)))},
        {"unknown cipher", changed(locked, [](OpenSSHParts& p) { p.cipher = "aes256-xts"; })},
        {"cipher none under bcrypt", changed(plain,
                                             [&](OpenSSHParts& p) {
                                                 p.kdf = "bcrypt";
                                                 p.kdfOptions = qnWireString(salt) + qnWireUInt32(2);
                                             })},
        {"cipher without a KDF", changed(locked, [](OpenSSHParts& p) { p.kdf = "none"; })},
        {"unknown KDF", changed(locked, [](OpenSSHParts& p) { p.kdf = "scrypt"; })},
        {"bytes after the section", changed(plain, [](OpenSSHParts& p) { p.tail = "x"; })},
        {"public length 2^32-1", armoured(withLength(rawPlain, publicLengthAt, 0xFFFFFFFFu))},
        {"section length past the end", armoured(withLength(rawPlain, sectionLengthAt, 0x7FFFFFF8u))},
        {"bad magic", armoured("openssh-key-v2" + rawPlain.mid(14))},
        {"character outside base64", badBase64},
        {"no end marker", plain.file().chopped(kEnd.size())},
        // Rounds past the bound fail at once, without asking for a passphrase first.
        {"rounds 2^32-1", withOptions(qnWireString(salt) + qnWireUInt32(0xFFFFFFFFu))},
        {"rounds one past the bound",
         withOptions(qnWireString(salt) + qnWireUInt32(QNOpenSSHPrivateKey::kMaximumRounds + 1))},
        {"no rounds", withOptions(qnWireString(salt) + qnWireUInt32(0))},
        {"empty salt", withOptions(qnWireString("") + qnWireUInt32(2))},
        {"salt length past the options", withOptions(qnWireUInt32(400) + salt + qnWireUInt32(2))},
        {"options cut short", withOptions(qnWireString(salt))},
        {"AEAD tag missing", changed(locked, [](OpenSSHParts& p) { p.cipher = "aes256-gcm@openssh.com"; })},
        {"truncated PEM", pem->privateFile.chopped(200)},
        {"PEM armour around nothing", "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n"},
        {"empty", QByteArray()},
    };
    for (const auto& c : cases) {
        const QNReadOutcome outcome = qnReadBothWays(c.file);
        EXPECT_TRUE(outcome.privateText.isNull()) << c.name;
        bool needsPassphrase = false;
        EXPECT_TRUE(
            QNFingerprint::fingerprintWithData(c.file, QString())->fingerprintString(true, &needsPassphrase).isNull())
            << c.name;
        EXPECT_FALSE(needsPassphrase) << c.name;
    }
    for (qsizetype length = 0; length < rawPlain.size(); ++length) {
        EXPECT_TRUE(qnReadBothWays(armoured(rawPlain.left(length))).privateText.isNull()) << length;
    }
}

// A bit flipped in the comment's ciphertext decrypts to another comment, which the check words cannot see;
// the authentication tag can.
TEST(FingerprintHostile, TamperedAuthenticatedPrivateKeys) {
    for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"}) {
        const std::optional<QNTestKey> key = QNTestKeys::shared().key(
            QStringLiteral("tampered-%1").arg(QString::fromLatin1(cipher)), QStringLiteral("ed25519"),
            {"-N", "pass phrase", "-a", "2", "-Z", QString::fromLatin1(cipher)});
        ASSERT_TRUE(key) << cipher;
        OpenSSHParts parts = partsOf(key->privateFile);
        ASSERT_EQ(qnReadBothWays(parts.file()).privateText, key->md5) << cipher;
        // Check words, the key's three fields, the comment's length: then the comment.
        const qsizetype commentAt = 8 + 15 + 36 + 68 + 4;
        parts.section[commentAt] = char(parts.section[commentAt] ^ 1);
        EXPECT_TRUE(qnReadBothWays(parts.file()).privateText.isNull()) << cipher;
    }
}

// Lines that are not keys, names that do not match their blob, and keys of algorithms we do not read give
// nothing either way, and no request for a passphrase.
TEST(FingerprintHostile, LinesThatAreNotKeys) {
    QNTestKeys& keys = QNTestKeys::shared();
    const std::optional<QNTestKey> key = keys.rsa(1024);
    const std::optional<QNTestKey> ed25519 = keys.ed25519();
    const std::optional<QNTestKey> ecdsa = keys.ecdsa(256);
    ASSERT_TRUE(key && ed25519 && ecdsa);
    const std::optional<QByteArray> certificate = keys.certificate(*key);
    ASSERT_TRUE(certificate);
    const QByteArray certificateBlob = certificate->split(' ').at(1);
    const QByteArray base64 = key->publicLine.split(' ').at(1);
    const QByteArray ed25519Blob = ed25519->publicLine.split(' ').at(1);
    const QByteArray ecdsaBlob = ecdsa->publicLine.split(' ').at(1);
    const QByteArray cases[] = {
        "ssh-rsa ",
        QByteArray("ssh-rsa \0", 9) + base64,
        "ssh-rsa " + base64.left(base64.size() - 1),
        "ssh-rsa\n" + base64,
        "ssh-rsa\t" + base64,
        "\"ssh-rsa " + base64,
        "command=\"unterminated " + key->publicLine,
        "command=\"a\nb\" " + key->publicLine.trimmed(),
        QByteArray("no-pty\0 ", 8) + key->publicLine,
        "no-pty  " + key->publicLine,
        QByteArray(1, '\0') + key->publicLine,
        "#" + key->publicLine,
        "\n \t\n",
        "1 ",
        "9",
        "ssh-dss " + base64 + " x\n",
        "ssh-rsa " + certificateBlob + " x\n",
        "ssh-rsa-cert-v01@openssh.com " + base64 + " x\n",
        "ssh-rsa-cert-v00@openssh.com " + certificateBlob + " x\n",
        "SSH-RSA " + base64 + " x\n",
        "rsa1 " + base64 + " x\n",
        "ssh-ed25519 " + ecdsaBlob + " x\n",
        "ecdsa-sha2-nistp384 " + ecdsaBlob + " x\n",
        "ssh-ed25519-cert-v01@openssh.com " + ed25519Blob + " x\n",
        "ed25519 " + ed25519Blob + " x\n",
        // A security-key type: its blob has an application string after the key.
        qnKeyLine("sk-ssh-ed25519@openssh.com", qnWireString("sk-ssh-ed25519@openssh.com") +
                                                    qnWireString(QByteArray(32, '\x11')) + qnWireString("ssh:")),
    };
    for (const QByteArray& data : cases) {
        const QNReadOutcome outcome = qnReadBothWays(data);
        EXPECT_TRUE(outcome.publicText.isNull()) << data.left(40).toHex().constData();
        EXPECT_TRUE(outcome.privateText.isNull()) << data.left(40).toHex().constData();
        EXPECT_FALSE(outcome.needsPassphrase) << data.left(40).toHex().constData();
    }
}

TEST(FingerprintHostile, LargeInputsStayLinear) {
    // Each of these is a quadratic trap for a parser that searches past the end of a line; they must
    // simply fail (the test program's time-out catches a hang).
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"many short lines", QByteArray("a\n").repeated(400000)},
        {"many name-only lines", QByteArray("ssh-rsa\n").repeated(100000)},
        {"many options-only lines", QByteArray("\"quoted\n").repeated(100000)},
        {"many bit counts", QByteArray("1024\n").repeated(150000)},
        {"one long line", QByteArray(1 << 20, 'x')},
        {"one long base64 blob", "ssh-rsa " + QByteArray(1 << 20, 'A')},
        {"long runs of digits", ("4096 " + QByteArray(19000, '3') + " " + QByteArray(19000, '1') + "\n").repeated(20)},
        {"huge armoured body", kBegin + QByteArray(2 << 20, 'A') + "\n" + kEnd},
        {"many markers, none at a line start", ("x" + kBegin).repeated(50000)},
        {"many markers, no end", kBegin.repeated(50000)},
        {"many PEM lines", QByteArray("-----BEGIN PRIVATE KEY-----\n").repeated(50000)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(qnReadBothWays(c.data).publicText.isNull()) << c.name;
    }
}
