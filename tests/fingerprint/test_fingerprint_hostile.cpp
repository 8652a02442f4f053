// Hostile key files: cut, stretched and random bytes must give a clear failure, never a crash (these tests
// earn their keep under the asan preset).

#include "QNTestKeys.h"

#include "fingerprint/QNFingerprint.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Outcome {
    QString publicText;
    QString privateText;
};

// Reads the bytes both ways and checks the shape of whatever comes back.
Outcome readBothWays(const QByteArray& data) {
    Outcome outcome;
    const auto fingerprint = QNFingerprint::fingerprintWithData(data, QString());
    outcome.publicText = fingerprint->fingerprintString(false, nullptr);
    bool needsPassphrase = false;
    outcome.privateText = QNFingerprint::fingerprintWithData(data, QStringLiteral("pass phrase"))
                              ->fingerprintString(true, &needsPassphrase);
    for (const QString& text : {outcome.publicText, outcome.privateText}) {
        EXPECT_TRUE(text.isNull() || text.size() == 47);
    }
    if (outcome.publicText.isNull()) {
        EXPECT_EQ(fingerprint->type(), quint32(QNFingerprintTypeNone));
        EXPECT_EQ(fingerprint->rsa(), nullptr);
        EXPECT_EQ(fingerprint->dsa(), nullptr);
    }
    return outcome;
}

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
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray blob = blobOf(key->publicLine);
    for (qsizetype length = 0; length < blob.size(); ++length) {
        const Outcome outcome = readBothWays(qnKeyLine("ssh-rsa", blob.left(length)));
        EXPECT_TRUE(outcome.publicText.isNull()) << length;
    }
    std::optional<QNTestKey> dsa = QNTestKeys::shared().dsa();
    if (dsa) {
        const QByteArray dsaBlob = blobOf(dsa->publicLine);
        for (qsizetype length = 0; length < dsaBlob.size(); ++length) {
            EXPECT_TRUE(readBothWays(qnKeyLine("ssh-dss", dsaBlob.left(length))).publicText.isNull()) << length;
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
        EXPECT_TRUE(readBothWays(qnKeyLine(name, c.blob)).publicText.isNull()) << c.name;
        EXPECT_TRUE(readBothWays("no-pty " + qnKeyLine(name, c.blob)).publicText.isNull()) << c.name;
    }
}

TEST(FingerprintHostile, MalformedLines) {
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray base64 = key->publicLine.split(' ').at(1);
    const QByteArray cases[] = {
        "ssh-rsa",
        "ssh-rsa ",
        "ssh-rsa \n",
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
        "\n\n\n",
        "   \t  ",
        "1 ",
        "1 2",
        "9",
    };
    for (const QByteArray& data : cases) {
        EXPECT_TRUE(readBothWays(data).publicText.isNull()) << data.left(40).toHex().constData();
    }
}

TEST(FingerprintHostile, RandomBytes) {
    std::mt19937 random(20260611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> size(0, 600);
    for (int round = 0; round < 1500; ++round) {
        QByteArray data(size(random), '\0');
        for (char& c : data) {
            c = char(byte(random));
        }
        const Outcome outcome = readBothWays(data);
        EXPECT_TRUE(outcome.publicText.isNull()) << round;
        EXPECT_TRUE(outcome.privateText.isNull()) << round;
    }
}

TEST(FingerprintHostile, RandomTokens) {
    // Random text built from pieces of key files reaches deep into the line parsers.
    const std::optional<QNTestKey> key = QNTestKeys::shared().rsa(1024);
    ASSERT_TRUE(key);
    const QByteArray base64 = key->publicLine.split(' ').at(1);
    const QList<QByteArray> tokens = {
        "ssh-rsa",
        "ssh-dss",
        "rsa1",
        "ssh-rsa-cert-v01@openssh.com",
        " ",
        "\t",
        "\n",
        "\"",
        "\\\"",
        "#",
        "0",
        "1",
        "1024",
        "65537",
        "35",
        QByteArray(1, '\0'),
        "no-pty",
        "command=\"x y\"",
        base64,
        base64.left(37),
        "AAAA",
        "====",
        "-----BEGIN RSA PRIVATE KEY-----\n",
        "-----END RSA PRIVATE KEY-----\n",
        "Proc-Type: 4,ENCRYPTED\n",
        "SSH PRIVATE KEY FILE FORMAT 1.1\n",
        "\r\n",
        "999999999999999999999",
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<qsizetype> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> count(0, 40);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        for (int index = count(random); index > 0; --index) {
            data += tokens.at(pick(random));
        }
        readBothWays(data);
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
            readBothWays(data);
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
        EXPECT_TRUE(readBothWays(c.data).publicText.isNull()) << c.name;
    }
}
