#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reads the private key files ssh-keygen writes by default ("-----BEGIN OPENSSH PRIVATE KEY-----"): a
// clear public key, then a private section that is either plain or encrypted with a cipher keyed by the
// bcrypt KDF. The public key counts only when the private section (decrypted with the passphrase when it
// is encrypted) is intact and holds the same key, so a wrong passphrase is told from a right one.
// The file is hostile: every length is bounded and checked in 64-bit arithmetic, garbage is a failure.
class QNOpenSSHPrivateKey {
public:
    enum class Status {
        Read,            // *publicBlob holds the key's public blob
        NotThisFormat,   // no begin marker at the start of a line
        NeedsPassphrase, // encrypted and no passphrase given; *publicBlob holds the clear public blob
        Failed,          // garbage, an unsupported cipher, KDF or key type, or a wrong passphrase
    };

    // ssh-keygen makes 16 KDF rounds (0.15 s of CPU) and guides suggest up to a few hundred; 1024 take
    // about 10 s, as long as OpenSSH itself needs for such a key. Without a bound a hostile file could ask
    // for 2^32 - 1 rounds: weeks of work. Fuzzing builds, 20 times slower, keep every input quick.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    static constexpr quint32 kMaximumRounds = 8;
#else
    static constexpr quint32 kMaximumRounds = 1024;
#endif
    // The decoded file; the largest RSA keys ssh-keygen makes need under 10 KiB.
    static constexpr qsizetype kMaximumDecodedLength = 1 << 20;

    static bool holdsKey(const QByteArray& data);
    // A null passphrase means none was given.
    static Status read(const QByteArray& data, const QString& passphrase, QByteArray* publicBlob);
};
