#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace glidex::test {

// The phone's side of the session crypto, written straight on OpenSSL so tests
// check the desktop's encryption against an independent implementation:
// X25519, the raw shared secret as the AES-256 key, AES-256-CBC with PKCS#7,
// text "b64(IV):b64(ciphertext)" and binary IV followed by ciphertext.
class PhoneCrypto {
 public:
  PhoneCrypto();  // a fresh X25519 key pair

  QByteArray publicKey() const { return publicKey_; }  // 32 raw bytes
  QString publicKeyBase64() const { return QString::fromLatin1(publicKey_.toBase64()); }

  // Computes the session key from the desktop's raw public key; false when it fails.
  bool agree(const QByteArray& desktopPublicKey);
  bool hasSessionKey() const { return !sessionKey_.isEmpty(); }
  const QByteArray& sessionKey() const { return sessionKey_; }
  void setSessionKey(const QByteArray& key) { sessionKey_ = key; }

  QString encryptText(const QString& text) const;
  std::optional<QString> decryptText(const QString& text) const;
  QByteArray encryptBinary(const QByteArray& plain) const;
  std::optional<QByteArray> decryptBinary(const QByteArray& data) const;

  // Raw AES-256-CBC with PKCS#7 under a given key and IV (for fixed vectors).
  static QByteArray aesEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);
  static std::optional<QByteArray> aesDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher);
  // X25519 of a raw private key with a raw public key; empty on failure.
  static QByteArray x25519(const QByteArray& privateKey, const QByteArray& publicKey);
  static QByteArray publicKeyOf(const QByteArray& privateKey);

 private:
  QByteArray privateKey_;
  QByteArray publicKey_;
  QByteArray sessionKey_;
};

}  // namespace glidex::test
