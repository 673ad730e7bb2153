/*
 * Implements the phone side of the session crypto on OpenSSL's EVP interface. A random 32-byte
 * X25519 private key is made at construction, and agree() turns the desktop's public key into the
 * session key. Text and binary messages are sealed with AES-256-CBC under that key, with a fresh
 * random 16-byte IV each time. Every OpenSSL handle sits in a unique_ptr with its free function,
 * so each early return releases it. Failures come back as empty byte arrays or empty optionals,
 * except when random bytes cannot be drawn, which throws.
 */
#include "tests/support/phone_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace glidex::test {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& data) { return reinterpret_cast<const unsigned char*>(data.constData()); }

// Encrypts or decrypts in one pass. Key and IV lengths are checked first because AES-256-CBC reads
// exactly 32 and 16 bytes from them. Any failing step, including bad padding on decrypt, yields
// nullopt.
std::optional<QByteArray> aes(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& input) {
  if (key.size() != 32 || iv.size() != 16) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Padding adds at most one block, so the input size plus 16 always fits: 20 bytes of plain text
  // encrypt to 32, and 32 bytes encrypt to 48.
  QByteArray out(input.size() + 16, '\0');
  int written = 0;
  int tail = 0;
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytes(key), bytes(iv), encrypt) != 1 ||
      EVP_CipherUpdate(ctx.get(), target, &written, bytes(input), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), target + written, &tail) != 1) {
    return std::nullopt;
  }
  // Shrinks the buffer to what Update and Final actually wrote, which on decrypt also drops the
  // padding.
  out.truncate(written + tail);
  return out;
}

QByteArray randomBytes(int count) {
  QByteArray out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) throw std::runtime_error("RAND_bytes");
  return out;
}

}  // namespace

// privateKey_ is declared before publicKey_, so it is filled first and publicKeyOf sees the fresh
// key.
PhoneCrypto::PhoneCrypto() : privateKey_(randomBytes(32)), publicKey_(publicKeyOf(privateKey_)) {}

QByteArray PhoneCrypto::publicKeyOf(const QByteArray& privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), privateKey.size()),
           &EVP_PKEY_free);
  QByteArray out(32, '\0');
  size_t length = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1) {
    // Empty when the private key is not 32 bytes long or OpenSSL rejects it.
    return {};
  }
  return out;
}

QByteArray PhoneCrypto::x25519(const QByteArray& privateKey, const QByteArray& publicKey) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), privateKey.size()),
           &EVP_PKEY_free);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(publicKey), publicKey.size()),
            &EVP_PKEY_free);
  // A key that fails to load, such as a peer key that is not 32 bytes long, ends here with an
  // empty secret.
  if (!own || !peer) return {};
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
  QByteArray secret(32, '\0');
  size_t length = 32;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1 || length != 32) {
    return {};
  }
  return secret;
}

bool PhoneCrypto::agree(const QByteArray& desktopPublicKey) {
  // A failed agreement leaves the session key empty and replaces any earlier one, so hasSessionKey
  // turns false.
  sessionKey_ = x25519(privateKey_, desktopPublicKey);
  return !sessionKey_.isEmpty();
}

QByteArray PhoneCrypto::aesEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
  return aes(true, key, iv, plain).value_or(QByteArray());
}

std::optional<QByteArray> PhoneCrypto::aesDecrypt(const QByteArray& key, const QByteArray& iv,
                                                  const QByteArray& cipher) {
  return aes(false, key, iv, cipher);
}

QString PhoneCrypto::encryptText(const QString& text) const {
  const QByteArray iv = randomBytes(16);
  const QByteArray cipher = aesEncrypt(sessionKey_, iv, text.toUtf8());
  // Base64 never contains ':', which lets decryptText split the text into exactly two parts.
  // Without a session key the ciphertext part is empty.
  return QString::fromLatin1(iv.toBase64() + ':' + cipher.toBase64());
}

std::optional<QString> PhoneCrypto::decryptText(const QString& text) const {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  const auto plain = aesDecrypt(sessionKey_, QByteArray::fromBase64(parts[0].toLatin1()),
                                QByteArray::fromBase64(parts[1].toLatin1()));
  if (!plain) return std::nullopt;
  return QString::fromUtf8(*plain);
}

QByteArray PhoneCrypto::encryptBinary(const QByteArray& plain) const {
  const QByteArray iv = randomBytes(16);
  return iv + aesEncrypt(sessionKey_, iv, plain);
}

std::optional<QByteArray> PhoneCrypto::decryptBinary(const QByteArray& data) const {
  // A frame must be longer than its IV: 16 bytes alone are rejected as carrying no ciphertext.
  if (data.size() <= 16) return std::nullopt;
  return aesDecrypt(sessionKey_, data.first(16), data.sliced(16));
}

}  // namespace glidex::test
