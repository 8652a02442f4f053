// Hostile key files: cut, stretched and random bytes must give a clear failure, never a crash (these tests
// earn their keep under the asan preset).

#include "QNTestKeys.h"

#include "fingerprint/QNFingerprint.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray blobOf(const QByteArray& line) {
    return QByteArray::fromBase64(line.split(' ').at(1));
}

// A wire blob with the length field at byteOffset replaced.
QByteArray withLength(QByteArray blob, qsizetype byteOffset, quint32 length) {
    blob.replace(byteOffset, 4, qnWireUInt32(length));
    return blob;
}

} // namespace

TEST(FingerprintHostile, EveryTruncatedBlobFails) {
    const std::optional<QNTestKey> rsa = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(rsa);
    // DSA only where this ssh-keygen still makes such keys.
    for (const std::optional<QNTestKey>& key : {rsa, QNTestKeys::shared().dsa()}) {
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

TEST(FingerprintHostile, BrokenLengthsAndNumbers) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray blob = blobOf(key->publicLine);
    const qsizetype eAt = 4 + 7;
    const quint32 eLength = 3;
    const qsizetype nAt = eAt + 4 + eLength;
    ASSERT_EQ(blob.mid(eAt, 4), qnWireUInt32(eLength));
    ASSERT_EQ(blob.mid(nAt, 4), qnWireUInt32(129));

    QByteArray negativeModulus = blob;
    negativeModulus.remove(nAt + 4, 1); // drop the sign byte: the top bit now reads as negative
    negativeModulus = withLength(negativeModulus, nAt, 128);
    QByteArray negativeExponent = blob;
    negativeExponent[eAt + 4] = '\x81';
    const QByteArray oversize = qnWireString("ssh-rsa") + qnWireString("\x01\x00\x01") + qnWireUInt32(8193) +
                                QByteArray(1, '\0') + QByteArray(8192, '\x5a');

    const struct {
        const char* name;
        QByteArray blob;
    } cases[] = {
        {"name length past the end", withLength(blob, 0, quint32(blob.size()))},
        {"name length 2^32-1", withLength(blob, 0, 0xFFFFFFFFu)},
        {"name length 2^31", withLength(blob, 0, 0x80000000u)},
        {"name length zero", withLength(blob, 0, 0)},
        {"exponent length past the end", withLength(blob, eAt, quint32(blob.size()))},
        {"exponent length 2^32-4", withLength(blob, eAt, 0xFFFFFFFCu)},
        {"modulus one byte longer than the blob", withLength(blob, nAt, 130)},
        {"modulus length 2^32-1", withLength(blob, nAt, 0xFFFFFFFFu)},
        {"modulus over the number bound", oversize},
        {"negative modulus", negativeModulus},
        {"negative exponent", negativeExponent},
        {"unknown blob name", qnWireString("ssh-xyz") + blob.mid(eAt)},
        {"rsa1 as a blob name", qnWireString("rsa1") + blob.mid(eAt)},
        {"certificate nonce length past the end",
         qnWireString("ssh-rsa-cert-v01@openssh.com") + qnWireUInt32(0x7FFFFFFF) + blob.mid(eAt)},
    };
    for (const auto& c : cases) {
        QByteArray name = "ssh-rsa";
        if (c.blob.startsWith(qnWireString("ssh-rsa-cert-v01@openssh.com"))) {
            name = "ssh-rsa-cert-v01@openssh.com";
        }
        EXPECT_TRUE(qnReadBothWays(qnKeyLine(name, c.blob)).publicText.isNull()) << c.name;
        EXPECT_TRUE(qnReadBothWays("no-pty " + qnKeyLine(name, c.blob)).publicText.isNull()) << c.name;
    }
}

TEST(FingerprintHostile, MalformedLines) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray base64 = key->publicLine.split(' ').at(1);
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
    };
    for (const QByteArray& data : cases) {
        EXPECT_TRUE(qnReadBothWays(data).publicText.isNull()) << data.left(40).toHex().constData();
    }
}

// Random text built from pieces of key files reaches deep into the line parsers; random bytes on their own
// rarely get past the first check, so they come in through the mutated files below.
TEST(FingerprintHostile, RandomTokens) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray base64 = key->publicLine.split(' ').at(1);
    QList<QByteArray> tokens =
        QByteArray("ssh-rsa|ssh-dss|rsa1|ssh-rsa-cert-v01@openssh.com| |\t|\n|\"|\\\"|#|0|1|1024|"
                   "65537|35|no-pty|command=\"x y\"|AAAA|====|-----BEGIN RSA PRIVATE KEY-----\n|"
                   "-----END RSA PRIVATE KEY-----\n|Proc-Type: 4,ENCRYPTED\n|"
                   "SSH PRIVATE KEY FILE FORMAT 1.1\n|\r\n|999999999999999999999")
            .split('|');
    tokens << QByteArray(1, '\0') << base64 << base64.left(37);
    std::mt19937 random(7);
    std::uniform_int_distribution<qsizetype> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> count(0, 40);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        for (int index = count(random); index > 0; --index) {
            data += tokens.at(pick(random));
        }
        qnReadBothWays(data);
    }
}

TEST(FingerprintHostile, MutatedKeyFiles) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    const std::optional<QNTestKey> pem =
        QNTestKeys::shared().key(QStringLiteral("hostile-pem"), QStringLiteral("rsa"), {"-b", "1024", "-m", "PEM"});
    ASSERT_TRUE(key && pem);
    const std::optional<QByteArray> certificate = QNTestKeys::shared().certificate(*key);
    ASSERT_TRUE(certificate);
    std::mt19937 random(42);
    for (const QByteArray& original : {key->publicLine, *certificate, pem->privateFile, "no-pty " + key->publicLine}) {
        std::uniform_int_distribution<qsizetype> position(0, original.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 300; ++round) {
            QByteArray data = original;
            for (int flips = 1 + round % 4; flips > 0; --flips) {
                data[position(random)] = char(byte(random));
            }
            if (round % 3 == 0) {
                data.truncate(position(random));
            }
            qnReadBothWays(data);
        }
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
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(qnReadBothWays(c.data).publicText.isNull()) << c.name;
    }
}
