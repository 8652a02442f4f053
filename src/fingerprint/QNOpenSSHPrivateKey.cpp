#include "fingerprint/QNOpenSSHPrivateKey.h"

#include "fingerprint/QNBcryptPbkdf.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

const QByteArray kBeginMarker = QByteArrayLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
const QByteArray kEndMarker = QByteArrayLiteral("-----END OPENSSH PRIVATE KEY-----");
const QByteArray kMagic = QByteArrayLiteral("openssh-key-v1\0");
const QByteArray kNone = QByteArrayLiteral("none");
const QByteArray kBcrypt = QByteArrayLiteral("bcrypt");
constexpr qsizetype kMaximumSaltLength = 1024;

enum class Mode { Plain, GCM, ChaChaPoly };

// The ciphers ssh-keygen can encrypt a key file with. Block size and tag length shape the file; key and
// IV lengths say how many bytes the KDF gives.
struct Cipher {
    const char* name;
    const EVP_CIPHER* (*evp)();
    int keyLength;
    int ivLength;
    int blockSize;
    int tagLength;
    Mode mode;
};

const Cipher kCiphers[] = {
    {"none", nullptr, 0, 0, 8, 0, Mode::Plain},
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16, 0, Mode::Plain},
    {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16, 0, Mode::Plain},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16, 0, Mode::Plain},
    {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16, 0, Mode::Plain},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16, 0, Mode::Plain},
    {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16, 0, Mode::Plain},
    {"3des-cbc", EVP_des_ede3_cbc, 24, 8, 8, 0, Mode::Plain},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, 16, Mode::GCM},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16, Mode::GCM},
    // Two 256-bit ChaCha20 keys; a key file uses only the first (the second encrypts packet lengths).
    {"chacha20-poly1305@openssh.com", EVP_chacha20, 64, 0, 8, 16, Mode::ChaChaPoly},
};

const Cipher* cipherNamed(const QByteArray& name) {
    const auto found = std::find_if(std::begin(kCiphers), std::end(kCiphers),
                                    [&](const Cipher& cipher) { return name == cipher.name; });
    return found == std::end(kCiphers) ? nullptr : found;
}

// The private fields of each key type, in file order; the public blob is the name and some of them.
struct KeyLayout {
    const char* name;
    int fieldCount;
    int publicFields[4]; // indexes into the fields, in public blob order; -1 ends the list
};

const KeyLayout kLayouts[] = {
    {"ssh-rsa", 6, {1, 0, -1, -1}}, // n e d iqmp p q; the public blob has e before n
    {"ssh-dss", 5, {0, 1, 2, 3}},   // p q g y x
    {"ssh-ed25519", 2, {0, -1, -1, -1}},
    {"ecdsa-sha2-nistp256", 3, {0, 1, -1, -1}}, // curve, point, private scalar
    {"ecdsa-sha2-nistp384", 3, {0, 1, -1, -1}},
    {"ecdsa-sha2-nistp521", 3, {0, 1, -1, -1}},
};

// Reads SSH wire values from a buffer; positions are 64-bit, so no length read from the input can wrap.
class WireCursor {
public:
    explicit WireCursor(const QByteArray& buffer)
        : _buffer(buffer) {}

    quint64 remaining() const { return quint64(_buffer.size()) - _at; }

    bool bytes(quint64 count, QByteArray* value) {
        if (count > remaining()) {
            return false;
        }
        if (value) {
            *value = _buffer.mid(qsizetype(_at), qsizetype(count));
        }
        _at += count;
        return true;
    }

    bool uint32(quint32* value) {
        QByteArray word;
        if (!bytes(4, &word)) {
            return false;
        }
        *value = quint32(quint8(word[0])) << 24 | quint32(quint8(word[1])) << 16 | quint32(quint8(word[2])) << 8 |
                 quint8(word[3]);
        return true;
    }

    // The bytes of a length-prefixed string.
    bool string(QByteArray* value) {
        quint32 length = 0;
        return uint32(&length) && bytes(length, value);
    }

    // A length-prefixed string as it stands in the buffer, length included.
    bool field(QByteArray* value) {
        const quint64 start = _at;
        if (!string(nullptr)) {
            return false;
        }
        *value = _buffer.mid(qsizetype(start), qsizetype(_at - start));
        return true;
    }

private:
    const QByteArray& _buffer;
    quint64 _at = 0;
};

QByteArray wireString(const QByteArray& bytes) {
    const quint32 length = quint32(bytes.size());
    const char header[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    return QByteArray(header, 4) + bytes;
}

// Clears key material when it goes out of scope. Bytes moved in are cleared where they are; copied ones
// (shared with their source) only in the copy that clearing makes.
struct WipedBytes : QByteArray {
    using QByteArray::QByteArray;
    WipedBytes(const QByteArray& bytes)
        : QByteArray(bytes) {}
    WipedBytes(QByteArray&& bytes)
        : QByteArray(std::move(bytes)) {}
    ~WipedBytes() {
        if (!isEmpty()) {
            OPENSSL_cleanse(data(), size_t(size()));
        }
    }
};

// The base64 text between the markers, decoded; empty on any fault.
QByteArray decodeArmour(const QByteArray& data) {
    qsizetype begin = -1;
    for (qsizetype at = data.indexOf(kBeginMarker); at >= 0; at = data.indexOf(kBeginMarker, at + 1)) {
        if (at == 0 || data.at(at - 1) == '\n') {
            begin = at + kBeginMarker.size();
            break;
        }
    }
    const qsizetype end = begin < 0 ? -1 : data.indexOf(kEndMarker, begin);
    // Four base64 characters make three bytes; blanks and line ends come on top, a line every 70 characters.
    if (end < 0 || end - begin > QNOpenSSHPrivateKey::kMaximumDecodedLength / 3 * 5) {
        return QByteArray();
    }
    QByteArray text;
    text.reserve(end - begin);
    for (qsizetype at = begin; at < end; ++at) {
        const char byte = data.at(at);
        if (byte != '\n' && byte != '\r' && byte != ' ' && byte != '\t') {
            text.append(byte);
        }
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() <= QNOpenSSHPrivateKey::kMaximumDecodedLength ? decoded.decoded
                                                                                           : QByteArray();
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

bool runCipher(const EVP_CIPHER* evp, const quint8* key, const quint8* iv, const QByteArray& input,
               const QByteArray& tag, QByteArray* output) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    output->resize(input.size());
    const bool decrypted =
        context && EVP_DecryptInit_ex(context.get(), evp, nullptr, key, iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(output->data()), &written,
                          reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) == 1 &&
        (tag.isEmpty() || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()),
                                              const_cast<char*>(tag.constData())) == 1) &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output->data()) + written, &finalWritten) ==
            1 &&
        written + finalWritten == input.size();
    return decrypted;
}

// chacha20-poly1305@openssh.com on a key file: the message number is 0, the Poly1305 key is the first
// keystream block, the text is encrypted from block 1 on, and the tag covers the ciphertext alone.
bool runChaChaPoly(const quint8* key, const QByteArray& input, const QByteArray& tag, QByteArray* output) {
    // The original ChaCha20 layout: a 64-bit little-endian block counter, then the 64-bit message number.
    quint8 iv[16] = {};
    WipedBytes polyKey(32, '\0');
    if (!runCipher(EVP_chacha20(), key, iv, QByteArray(32, '\0'), QByteArray(), &polyKey)) {
        return false;
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX* macContext = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    unsigned char computed[16];
    size_t computedLength = 0;
    const bool macked =
        macContext &&
        EVP_MAC_init(macContext, reinterpret_cast<const unsigned char*>(polyKey.constData()), 32, nullptr) == 1 &&
        EVP_MAC_update(macContext, reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size())) ==
            1 &&
        EVP_MAC_final(macContext, computed, &computedLength, sizeof computed) == 1 && computedLength == 16;
    EVP_MAC_CTX_free(macContext);
    EVP_MAC_free(mac);
    if (!macked || tag.size() != 16 || CRYPTO_memcmp(computed, tag.constData(), 16) != 0) {
        return false;
    }
    iv[0] = 1;
    return runCipher(EVP_chacha20(), key, iv, input, QByteArray(), output);
}

// The options of the bcrypt KDF: a salt and a round count, both bounded.
struct KDFOptions {
    QByteArray salt;
    quint32 rounds = 0;
};

bool readKDFOptions(const QByteArray& options, KDFOptions* into) {
    WireCursor cursor(options);
    return cursor.string(&into->salt) && cursor.uint32(&into->rounds) && !into->salt.isEmpty() &&
           into->salt.size() <= kMaximumSaltLength && into->rounds > 0 &&
           into->rounds <= QNOpenSSHPrivateKey::kMaximumRounds;
}

bool decryptSection(const Cipher& cipher, const KDFOptions& options, const QByteArray& passphrase,
                    const QByteArray& encrypted, const QByteArray& tag, QByteArray* section) {
    std::optional<QByteArray> derived =
        QNBcryptPbkdf::derive(passphrase, options.salt, options.rounds, cipher.keyLength + cipher.ivLength);
    if (!derived) {
        return false;
    }
    const WipedBytes material(std::move(*derived));
    const auto* key = reinterpret_cast<const quint8*>(material.constData());
    if (cipher.mode == Mode::ChaChaPoly) {
        return runChaChaPoly(key, encrypted, tag, section);
    }
    return runCipher(cipher.evp(), key, key + cipher.keyLength, encrypted, tag, section);
}

// Check words, one key whose public part must equal the clear blob, a comment, then padding 1, 2, 3, ...
bool checkSection(const QByteArray& section, const QByteArray& publicBlob) {
    WireCursor cursor(section);
    quint32 check1 = 0;
    quint32 check2 = 0;
    QByteArray name;
    if (!cursor.uint32(&check1) || !cursor.uint32(&check2) || check1 != check2 || !cursor.string(&name)) {
        return false;
    }
    const auto layout = std::find_if(std::begin(kLayouts), std::end(kLayouts),
                                     [&](const KeyLayout& candidate) { return name == candidate.name; });
    if (layout == std::end(kLayouts)) {
        return false;
    }
    QByteArray fields[6];
    for (int index = 0; index < layout->fieldCount; ++index) {
        if (!cursor.field(&fields[index])) {
            return false;
        }
    }
    QByteArray rebuilt = wireString(name);
    for (const int index : layout->publicFields) {
        if (index >= 0) {
            rebuilt += fields[index];
        }
    }
    // The Ed25519 private key carries its public half again at its end.
    if (name == "ssh-ed25519" &&
        (fields[0].size() != 4 + 32 || fields[1].size() != 4 + 64 || fields[1].right(32) != fields[0].right(32))) {
        return false;
    }
    for (QByteArray& field : fields) {
        if (!field.isEmpty()) {
            OPENSSL_cleanse(field.data(), size_t(field.size()));
        }
    }
    if (rebuilt != publicBlob || !cursor.string(nullptr)) {
        return false;
    }
    for (quint32 expected = 1; cursor.remaining() > 0; ++expected) {
        QByteArray pad;
        cursor.bytes(1, &pad);
        if (quint8(pad[0]) != quint8(expected)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool QNOpenSSHPrivateKey::holdsKey(const QByteArray& data) {
    for (qsizetype at = data.indexOf(kBeginMarker); at >= 0; at = data.indexOf(kBeginMarker, at + 1)) {
        if (at == 0 || data.at(at - 1) == '\n') {
            return true;
        }
    }
    return false;
}

QNOpenSSHPrivateKey::Status QNOpenSSHPrivateKey::read(const QByteArray& data, const QString& passphrase,
                                                      QByteArray* publicBlob) {
    if (!holdsKey(data)) {
        return Status::NotThisFormat;
    }
    const QByteArray decoded = decodeArmour(data);
    WireCursor cursor(decoded);
    QByteArray magic;
    QByteArray cipherName;
    QByteArray kdfName;
    QByteArray kdfOptions;
    quint32 keyCount = 0;
    QByteArray encrypted;
    if (!cursor.bytes(quint64(kMagic.size()), &magic) || magic != kMagic || !cursor.string(&cipherName) ||
        !cursor.string(&kdfName) || !cursor.string(&kdfOptions) || !cursor.uint32(&keyCount) || keyCount != 1 ||
        !cursor.string(publicBlob) || !cursor.string(&encrypted)) {
        return Status::Failed;
    }
    const Cipher* cipher = cipherNamed(cipherName);
    const bool plain = cipher && cipherName == kNone;
    QByteArray tag;
    if (!cipher || kdfName != (plain ? kNone : kBcrypt) || !cursor.bytes(quint64(cipher->tagLength), &tag) ||
        cursor.remaining() != 0 || encrypted.isEmpty() || encrypted.size() % cipher->blockSize != 0) {
        return Status::Failed;
    }
    // Options we would refuse fail before anyone is asked for a passphrase.
    KDFOptions options;
    if (!plain && !readKDFOptions(kdfOptions, &options)) {
        return Status::Failed;
    }
    WipedBytes section;
    if (plain) {
        section = encrypted;
    } else if (passphrase.isNull()) {
        return Status::NeedsPassphrase;
    } else {
        const WipedBytes passphraseBytes(passphrase.toUtf8());
        const bool decrypted = decryptSection(*cipher, options, passphraseBytes, encrypted, tag, &section);
        ERR_clear_error();
        if (!decrypted) {
            return Status::Failed;
        }
    }
    return checkSection(section, *publicBlob) ? Status::Read : Status::Failed;
}
