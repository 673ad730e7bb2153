#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>

#include "app/core/services/desktop/connected_client.h"

namespace glidex {

// A failure of key agreement or of binary encryption, reported to the caller.
class EncryptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Key agreement and encryption of phone connections: X25519 with the raw shared
// secret as the AES-256 key (phones compute the same 32 bytes, so no derivation
// step may be added), AES-256-CBC with PKCS#7 padding and a fresh random IV per
// message. Text form "b64(IV):b64(ciphertext)", binary form IV followed by ciphertext.
//
// Key generation and agreement are synchronous on purpose: a message that arrives
// right behind the phone's handshake reply must already find the session key.
class EncryptionUtils {
 public:
  static constexpr int kKeyLength = 32;
  static constexpr int kIvLength = 16;
  static constexpr int kBlockLength = 16;

  // Creates a new key pair in the session (replacing any earlier one) and returns
  // the 32 raw public-key bytes. Throws EncryptionError when the random source fails.
  static QByteArray generateLocalPublicKey(ClientSession& session);

  // Stores the X25519 shared secret with the phone's public key as the session key.
  // Throws EncryptionError("Local keys not generated") without a key pair, and for a
  // key that is not 32 bytes or that gives no usable secret; aesKey is then unchanged.
  static void deriveSessionKey(ClientSession& session, QByteArrayView peerPublicKey);

  // "" when there is no key or encryption fails.
  static QString encryptData(const ClientSession& session, const QString& text);
  // "" when there is no key or the text does not decrypt; malformed UTF-8 becomes U+FFFD.
  static QString decryptData(const ClientSession& session, const QString& text);

  // The lean forms of the two above for the message path: UTF-8 bytes in, the
  // encrypted text (ASCII) out, empty on failure; and the decrypted bytes as they
  // are (the caller decides about malformed UTF-8), none on failure.
  static QByteArray encryptText(const ClientSession& session, QByteArrayView utf8);
  static std::optional<QByteArray> decryptText(const ClientSession& session, QStringView text);

  // Empty without a key; other failures throw EncryptionError.
  static QByteArray encryptBytes(const ClientSession& session, QByteArrayView plain);
  // Empty without a key or for 16 bytes or fewer; other failures throw EncryptionError.
  static QByteArray decryptBytes(const ClientSession& session, QByteArrayView data);

  // IV followed by ciphertext in one allocation; empty without a key or on failure.
  static QByteArray encryptFrame(const ClientSession& session, QByteArrayView plain);

  // Standard Base64 with padding, decoded strictly: any character outside the
  // alphabet, misplaced padding or a length that is not a multiple of 4 gives none.
  static std::optional<QByteArray> decodeBase64Strict(QByteArrayView text);
};

}  // namespace glidex
