/*
 * Issues, checks and clears a one-time stream token. issue() fills the secret from OpenSSL's
 * random source and records when and to whom it went. awaits() and admits() both require it to be
 * younger than kLifetime. clear() wipes the secret and the record.
 */
#include "app/core/services/screen/stream_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace glidex {

QString StreamToken::issue(const QString& address) {
  if (RAND_bytes(bytes_.data(), kLength) != 1) {
    // On failure the old token is wiped as well, so no earlier secret stays valid.
    clear();
    throw std::runtime_error("secure random source failed");
  }
  issuedAt_ = Clock::monotonicNow();
  address_ = address;
  // The phone receives the raw secret as Base64 and must send back the raw bytes.
  return QString::fromLatin1(
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes_.data()), kLength).toBase64());
}

void StreamToken::clear() {
  bytes_.fill(0);
  issuedAt_.reset();
  address_.reset();
}

bool StreamToken::awaits(const QString& address) const {
  // This check needs a recorded address that matches. admits() below compares the address only
  // when one was recorded.
  if (!issuedAt_ || !address_ || *address_ != address) return false;
  return Clock::monotonicNow() - *issuedAt_ <= kLifetime;
}

bool StreamToken::admits(bool binary, const QByteArray& message, const QString& address) const {
  if (!issuedAt_) return false;
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(Clock::monotonicNow() - *issuedAt_);
  if (age > kLifetime) return false;
  if (address_ && *address_ != address) return false;
  // Only a binary message of exactly the secret's length is compared.
  if (!binary || message.size() != kLength) return false;
  // OR of the XOR of every pair, decided after the last byte.
  return CRYPTO_memcmp(message.constData(), bytes_.data(), kLength) == 0;
}

}  // namespace glidex
