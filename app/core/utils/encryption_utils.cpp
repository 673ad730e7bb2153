#include "app/core/utils/encryption_utils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <cstring>
#include <memory>

namespace glidex {
namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

}  // namespace

// One context per direction, keyed once with the session key.
struct SessionCiphers {
  Key32 key{};
  CipherCtxPtr encrypt;
  CipherCtxPtr decrypt;
};

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

const auto* u8(const char* data) { return reinterpret_cast<const unsigned char*>(data); }
auto* u8(char* data) { return reinterpret_cast<unsigned char*>(data); }

// PKCS#7 always adds 1..16 bytes.
qsizetype paddedLength(qsizetype plainLength) {
  return (plainLength / EncryptionUtils::kBlockLength + 1) * EncryptionUtils::kBlockLength;
}

// Runs AES-256-CBC over input into out (room for input + one block) with a
// context already keyed for the direction; returns the bytes written, or -1.
qsizetype runKeyedCipher(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* iv, QByteArrayView input,
                         unsigned char* out) {
  if (!ctx || input.size() > INT_MAX - EncryptionUtils::kBlockLength) return -1;
  // Only the IV changes: the key schedule stays from keying.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) != 1) return -1;
  int written = 0;
  if (EVP_CipherUpdate(ctx, out, &written, u8(input.data()), static_cast<int>(input.size())) != 1) return -1;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx, out + written, &tail) != 1) return -1;
  return static_cast<qsizetype>(written) + tail;
}

CipherCtxPtr keyedContext(const Key32& key, bool encrypt) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    ctx.reset();
  }
  return ctx;
}

// IV followed by ciphertext written to out (room for 16 + padded length); its length, or -1.
qsizetype encryptInto(EVP_CIPHER_CTX* ctx, QByteArrayView plain, unsigned char* out) {
  if (RAND_bytes(out, EncryptionUtils::kIvLength) != 1) return -1;
  const qsizetype cipherLength = runKeyedCipher(ctx, true, out, plain, out + EncryptionUtils::kIvLength);
  return cipherLength < 0 ? -1 : EncryptionUtils::kIvLength + cipherLength;
}

// IV followed by ciphertext; empty on failure.
QByteArray encryptToBinary(EVP_CIPHER_CTX* ctx, QByteArrayView plain) {
  QByteArray out(EncryptionUtils::kIvLength + paddedLength(plain.size()), Qt::Uninitialized);
  const qsizetype length = encryptInto(ctx, plain, u8(out.data()));
  if (length < 0) return {};
  out.truncate(length);
  return out;
}

// Plain bytes, or none when the ciphertext is not whole blocks or the padding is bad.
std::optional<QByteArray> decryptToPlain(EVP_CIPHER_CTX* ctx, const unsigned char* iv, QByteArrayView cipher) {
  if (cipher.isEmpty() || cipher.size() % EncryptionUtils::kBlockLength != 0) return std::nullopt;
  QByteArray out(cipher.size() + EncryptionUtils::kBlockLength, Qt::Uninitialized);
  const qsizetype plainLength = runKeyedCipher(ctx, false, iv, cipher, u8(out.data()));
  if (plainLength < 0) return std::nullopt;
  out.truncate(plainLength);
  return out;
}

// -1 for a character outside the standard alphabet (padding included).
constexpr std::array<std::int8_t, 128> kBase64Values = [] {
  std::array<std::int8_t, 128> values{};
  values.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

// Standard Base64 with padding, checked strictly and decoded straight into out
// (room for size / 4 * 3 bytes); the number of bytes, or -1.
template <typename Char>
qsizetype decodeStrictInto(const Char* text, qsizetype size, unsigned char* out) {
  if (size % 4 != 0) return -1;
  qsizetype padding = 0;
  while (padding < 2 && padding < size && text[size - 1 - padding] == Char('=')) ++padding;
  const auto value = [](Char c) -> int {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code < 128 ? kBase64Values[code] : -1;
  };
  qsizetype written = 0;
  const qsizetype whole = size - (padding > 0 ? 4 : 0);
  for (qsizetype i = 0; i < whole; i += 4) {
    const int a = value(text[i]), b = value(text[i + 1]), c = value(text[i + 2]), d = value(text[i + 3]);
    if ((a | b | c | d) < 0) return -1;
    const std::uint32_t bits = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    out[written++] = static_cast<unsigned char>(bits >> 16);
    out[written++] = static_cast<unsigned char>(bits >> 8);
    out[written++] = static_cast<unsigned char>(bits);
  }
  if (padding > 0) {
    const qsizetype i = size - 4;
    const int a = value(text[i]), b = value(text[i + 1]);
    const int c = padding == 1 ? value(text[i + 2]) : 0;
    if ((a | b | c) < 0) return -1;
    const std::uint32_t bits = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
    out[written++] = static_cast<unsigned char>(bits >> 16);
    if (padding == 1) out[written++] = static_cast<unsigned char>(bits >> 8);
  }
  return written;
}

}  // namespace

// The generated key object with the private bytes it holds, so a key pair put in
// the session by other means is never mistaken for it.
struct LocalKeyObject {
  Key32 privateKey{};
  PkeyPtr key;
};

namespace {

PkeyPtr rawKey(bool isPrivate, const Key32& bytes) {
  return PkeyPtr(isPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size())
                           : EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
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
  auto object = std::make_shared<LocalKeyObject>();
  object->privateKey = pair.privateKey;
  object->key = std::move(key);
  session.keyPair = pair;
  session.localKey = std::move(object);
  return QByteArray(reinterpret_cast<const char*>(pair.publicKey.data()), kKeyLength);
}

void EncryptionUtils::deriveSessionKey(ClientSession& session, QByteArrayView peerPublicKey) {
  if (!session.keyPair) throw EncryptionError("Local keys not generated");
  if (peerPublicKey.size() != kKeyLength) throw EncryptionError("Public key must be 32 bytes");
  Key32 peerBytes{};
  std::memcpy(peerBytes.data(), peerPublicKey.data(), peerBytes.size());

  // Rebuilding the key from its raw bytes would make the library compute its public
  // key again (a scalar multiplication per handshake): the generated object is used.
  PkeyPtr imported;
  EVP_PKEY* own = nullptr;
  if (session.localKey && session.localKey->key && session.localKey->privateKey == session.keyPair->privateKey) {
    own = session.localKey->key.get();
  } else {
    imported = rawKey(true, session.keyPair->privateKey);
    own = imported.get();
  }
  const PkeyPtr peer = rawKey(false, peerBytes);
  if (!own || !peer) throw EncryptionError("Invalid X25519 key");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
  Key32 secret{};
  size_t secretLength = secret.size();
  // OpenSSL refuses a low-order peer key (an all-zero secret) here.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &secretLength) != 1 || secretLength != secret.size()) {
    throw EncryptionError("X25519 key agreement failed");
  }
  session.aesKey = secret;
}

namespace {

// The session's contexts, keyed again only when its key has changed.
SessionCiphers* ciphersOf(const ClientSession& session) {
  if (!session.aesKey) return nullptr;
  auto& ciphers = session.ciphers;
  if (!ciphers || ciphers->key != *session.aesKey) {
    auto fresh = std::make_shared<SessionCiphers>();
    fresh->key = *session.aesKey;
    fresh->encrypt = keyedContext(fresh->key, true);
    fresh->decrypt = keyedContext(fresh->key, false);
    if (!fresh->encrypt || !fresh->decrypt) return nullptr;
    ciphers = std::move(fresh);
  }
  return ciphers.get();
}

qsizetype base64Length(qsizetype bytes) { return (bytes + 2) / 3 * 4; }

// Base64 of bytes at out (room for base64Length + 1: OpenSSL ends it with a NUL).
qsizetype encodeBase64Into(const unsigned char* bytes, qsizetype size, char* out) {
  return EVP_EncodeBlock(u8(out), bytes, static_cast<int>(size));
}

}  // namespace

QString EncryptionUtils::encryptData(const ClientSession& session, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromLatin1(encryptText(session, utf8));
}

QByteArray EncryptionUtils::encryptText(const ClientSession& session, QByteArrayView utf8) {
  SessionCiphers* ciphers = ciphersOf(session);
  if (!ciphers || utf8.size() > INT_MAX / 2) return {};
  const QByteArray binary = encryptToBinary(ciphers->encrypt.get(), utf8);
  if (binary.isEmpty()) return {};
  const qsizetype cipherLength = binary.size() - kIvLength;
  const qsizetype ivText = base64Length(kIvLength);
  QByteArray out(ivText + 1 + base64Length(cipherLength) + 1, Qt::Uninitialized);
  encodeBase64Into(u8(binary.constData()), kIvLength, out.data());
  out[ivText] = ':';
  const qsizetype cipherText = encodeBase64Into(u8(binary.constData()) + kIvLength, cipherLength, out.data() + ivText + 1);
  out.truncate(ivText + 1 + cipherText);
  return out;
}

QString EncryptionUtils::decryptData(const ClientSession& session, const QString& text) {
  const auto plain = decryptText(session, text);
  if (!plain) return {};
  return QString::fromUtf8(*plain);  // malformed sequences become U+FFFD
}

std::optional<QByteArray> EncryptionUtils::decryptText(const ClientSession& session, QStringView text) {
  SessionCiphers* ciphers = ciphersOf(session);
  if (!ciphers) return std::nullopt;
  const qsizetype colon = text.indexOf(u':');
  if (colon < 0 || text.indexOf(u':', colon + 1) >= 0) return std::nullopt;

  // Both parts checked and decoded straight into one buffer: the IV, then the ciphertext.
  const qsizetype cipherTextLength = text.size() - colon - 1;
  QByteArray raw(kIvLength + 2 + cipherTextLength / 4 * 3, Qt::Uninitialized);
  auto* out = u8(raw.data());
  if (colon != base64Length(kIvLength) ||
      decodeStrictInto(text.utf16(), colon, out) != kIvLength) {
    return std::nullopt;
  }
  const qsizetype cipherLength = decodeStrictInto(text.utf16() + colon + 1, cipherTextLength, out + kIvLength);
  if (cipherLength < 0) return std::nullopt;
  return decryptToPlain(ciphers->decrypt.get(), out, QByteArrayView(raw).sliced(kIvLength, cipherLength));
}

QByteArray EncryptionUtils::encryptBytes(const ClientSession& session, QByteArrayView plain) {
  SessionCiphers* ciphers = ciphersOf(session);
  if (!session.aesKey) return {};
  QByteArray out = ciphers ? encryptToBinary(ciphers->encrypt.get(), plain) : QByteArray();
  if (out.isEmpty()) throw EncryptionError("AES encryption failed");
  return out;
}

QByteArray EncryptionUtils::decryptBytes(const ClientSession& session, QByteArrayView data) {
  if (!session.aesKey || data.size() <= kIvLength) return {};
  SessionCiphers* ciphers = ciphersOf(session);
  const auto plain =
      ciphers ? decryptToPlain(ciphers->decrypt.get(), u8(data.data()), data.sliced(kIvLength)) : std::nullopt;
  if (!plain) throw EncryptionError("Invalid ciphertext or padding");
  return *plain;
}

QByteArray EncryptionUtils::encryptFrame(const ClientSession& session, QByteArrayView plain) {
  SessionCiphers* ciphers = ciphersOf(session);
  if (!ciphers) return {};
  // encryptToBinary sizes the array exactly, so the truncate in it never reallocates.
  return encryptToBinary(ciphers->encrypt.get(), plain);
}

std::optional<QByteArray> EncryptionUtils::decodeBase64Strict(QByteArrayView text) {
  QByteArray out(text.size() / 4 * 3, Qt::Uninitialized);
  const qsizetype length = decodeStrictInto(text.data(), text.size(), u8(out.data()));
  if (length < 0) return std::nullopt;
  out.truncate(length);
  return out;
}

}  // namespace glidex
