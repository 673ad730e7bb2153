#include "app/core/utils/encryption_utils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace glidex {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const auto* u8(const char* data) { return reinterpret_cast<const unsigned char*>(data); }
auto* u8(char* data) { return reinterpret_cast<unsigned char*>(data); }

// PKCS#7 always adds 1..16 bytes.
qsizetype paddedLength(qsizetype plainLength) {
  return (plainLength / EncryptionUtils::kBlockLength + 1) * EncryptionUtils::kBlockLength;
}

bool drawIv(unsigned char* iv) { return RAND_bytes(iv, EncryptionUtils::kIvLength) == 1; }

// Runs AES-256-CBC over input into out (room for input + one block); returns the
// number of bytes written, or -1.
qsizetype runCipher(bool encrypt, const Key32& key, const unsigned char* iv, QByteArrayView input,
                    unsigned char* out) {
  if (input.size() > INT_MAX - EncryptionUtils::kBlockLength) return -1;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return -1;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) return -1;
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &written, u8(input.data()), static_cast<int>(input.size())) != 1) return -1;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) return -1;
  return static_cast<qsizetype>(written) + tail;
}

// IV followed by ciphertext; empty on failure.
QByteArray encryptToBinary(const Key32& key, QByteArrayView plain) {
  QByteArray out(EncryptionUtils::kIvLength + paddedLength(plain.size()), Qt::Uninitialized);
  auto* iv = u8(out.data());
  if (!drawIv(iv)) return {};
  const qsizetype cipherLength = runCipher(true, key, iv, plain, iv + EncryptionUtils::kIvLength);
  if (cipherLength < 0) return {};
  out.truncate(EncryptionUtils::kIvLength + cipherLength);
  return out;
}

// Plain bytes, or none when the ciphertext is not whole blocks or the padding is bad.
std::optional<QByteArray> decryptToPlain(const Key32& key, const unsigned char* iv, QByteArrayView cipher) {
  if (cipher.isEmpty() || cipher.size() % EncryptionUtils::kBlockLength != 0) return std::nullopt;
  QByteArray out(cipher.size() + EncryptionUtils::kBlockLength, Qt::Uninitialized);
  const qsizetype plainLength = runCipher(false, key, iv, cipher, u8(out.data()));
  if (plainLength < 0) return std::nullopt;
  out.truncate(plainLength);
  return out;
}

PkeyPtr rawKey(bool isPrivate, const Key32& bytes) {
  return PkeyPtr(isPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size())
                           : EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

QByteArray EncryptionUtils::generateLocalPublicKey(ClientSession& session) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
    throw EncryptionError("X25519 key generation failed");
  }
  PkeyPtr key(generated);
  X25519KeyPair pair;
  size_t privateLength = pair.privateKey.size();
  size_t publicLength = pair.publicKey.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &privateLength) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicLength) != 1 ||
      privateLength != pair.privateKey.size() || publicLength != pair.publicKey.size()) {
    throw EncryptionError("X25519 key export failed");
  }
  session.keyPair = pair;
  return QByteArray(reinterpret_cast<const char*>(pair.publicKey.data()), kKeyLength);
}

void EncryptionUtils::deriveSessionKey(ClientSession& session, QByteArrayView peerPublicKey) {
  if (!session.keyPair) throw EncryptionError("Local keys not generated");
  if (peerPublicKey.size() != kKeyLength) throw EncryptionError("Public key must be 32 bytes");
  Key32 peerBytes{};
  std::memcpy(peerBytes.data(), peerPublicKey.data(), peerBytes.size());

  const PkeyPtr own = rawKey(true, session.keyPair->privateKey);
  const PkeyPtr peer = rawKey(false, peerBytes);
  if (!own || !peer) throw EncryptionError("Invalid X25519 key");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Key32 secret{};
  size_t secretLength = secret.size();
  // OpenSSL refuses a low-order peer key (an all-zero secret) here.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &secretLength) != 1 || secretLength != secret.size()) {
    throw EncryptionError("X25519 key agreement failed");
  }
  session.aesKey = secret;
}

QString EncryptionUtils::encryptData(const ClientSession& session, const QString& text) {
  if (!session.aesKey) return {};
  const QByteArray binary = encryptToBinary(*session.aesKey, text.toUtf8());
  if (binary.isEmpty()) return {};
  const QByteArrayView view(binary);
  QByteArray out = view.first(kIvLength).toByteArray().toBase64();
  out += ':';
  out += view.sliced(kIvLength).toByteArray().toBase64();
  return QString::fromLatin1(out);
}

QString EncryptionUtils::decryptData(const ClientSession& session, const QString& text) {
  if (!session.aesKey) return {};
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  if (colon < 0 || text.indexOf(QLatin1Char(':'), colon + 1) >= 0) return {};
  // Base64 is ASCII; anything else fails the strict decoding below.
  const QByteArray ascii = text.toLatin1();
  const auto iv = decodeBase64Strict(QByteArrayView(ascii).first(colon));
  const auto cipher = decodeBase64Strict(QByteArrayView(ascii).sliced(colon + 1));
  if (!iv || !cipher || iv->size() != kIvLength) return {};
  const auto plain = decryptToPlain(*session.aesKey, u8(iv->constData()), *cipher);
  if (!plain) return {};
  return QString::fromUtf8(*plain);  // malformed sequences become U+FFFD
}

QByteArray EncryptionUtils::encryptBytes(const ClientSession& session, QByteArrayView plain) {
  if (!session.aesKey) return {};
  QByteArray out = encryptToBinary(*session.aesKey, plain);
  if (out.isEmpty()) throw EncryptionError("AES encryption failed");
  return out;
}

QByteArray EncryptionUtils::decryptBytes(const ClientSession& session, QByteArrayView data) {
  if (!session.aesKey || data.size() <= kIvLength) return {};
  const auto plain = decryptToPlain(*session.aesKey, u8(data.data()), data.sliced(kIvLength));
  if (!plain) throw EncryptionError("Invalid ciphertext or padding");
  return *plain;
}

QByteArray EncryptionUtils::encryptFrame(const ClientSession& session, QByteArrayView plain) {
  if (!session.aesKey) return {};
  // encryptToBinary sizes the array exactly, so the truncate in it never reallocates.
  return encryptToBinary(*session.aesKey, plain);
}

std::optional<QByteArray> EncryptionUtils::decodeBase64Strict(QByteArrayView text) {
  if (text.size() % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (qsizetype i = 0; i < text.size() - padding; ++i) {
    if (!isBase64Char(text[i])) return std::nullopt;
  }
  return QByteArray::fromBase64(text.toByteArray());
}

}  // namespace glidex
