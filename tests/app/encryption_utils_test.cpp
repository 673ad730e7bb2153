/*
 * Tests EncryptionUtils against PhoneCrypto, a separate phone-side implementation used only by
 * these tests. A ClientSession gets its X25519 key pair from generateLocalPublicKey;
 * deriveSessionKey then turns the peer's public key into the 32-byte aesKey and throws if no key
 * pair is there. Text messages travel as "Base64 IV:Base64 ciphertext" and binary ones as a
 * 16-byte IV followed by whole padded blocks. Any malformed text decrypts to an empty string,
 * while binary decryption throws EncryptionError for broken input. Without a key, every call
 * returns empty.
 */
#include "app/core/utils/encryption_utils.h"

#include <gtest/gtest.h>

#include "tests/support/phone_crypto.h"

namespace glidex::test {
namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The key starts zero-filled and is then overwritten with the given bytes; every caller here
// passes exactly 32 bytes.
Key32 keyFrom(const QByteArray& bytes) {
  Key32 key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// A desktop session and a phone that agreed on a key through the handshake's computation.
struct Pair {
  ClientSession desktop;
  PhoneCrypto phone;
  // The desktop makes its key pair, derives its key from the phone's public key, and the phone
  // agrees with the desktop's public key, so both sides end up with the same session key.
  Pair() {
    const QByteArray desktopPublic = EncryptionUtils::generateLocalPublicKey(desktop);
    EncryptionUtils::deriveSessionKey(desktop, phone.publicKey());
    phone.agree(desktopPublic);
  }
};

TEST(EncryptionUtilsTest, X25519MatchesTheStandardVector) {
  // RFC 7748, section 6.1.
  ClientSession session;
  // Only the private half is filled in, because derivation here reads only the private key.
  session.keyPair = X25519KeyPair{keyFrom(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")), {}};
  EncryptionUtils::deriveSessionKey(session,
                                    hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(session.aesKey.has_value());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(session.aesKey->data()), 32),
            hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

// The key object made at generation is used only for the key pair it was made
// with: a key pair put in the session afterwards is the one agreed with.
TEST(EncryptionUtilsTest, AgreementUsesTheSessionsCurrentKeyPair) {
  ClientSession session;
  const QByteArray generatedPublic = EncryptionUtils::generateLocalPublicKey(session);
  const PhoneCrypto phone;
  EncryptionUtils::deriveSessionKey(session, phone.publicKey());
  ASSERT_TRUE(session.aesKey.has_value());
  // The session key is exactly the X25519 result of the session's private key and the phone's
  // public key, and the public key returned at generation belongs to that same private key.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(session.aesKey->data()), 32),
            PhoneCrypto::x25519(QByteArray(reinterpret_cast<const char*>(session.keyPair->privateKey.data()), 32),
                                phone.publicKey()));
  EXPECT_EQ(PhoneCrypto::publicKeyOf(QByteArray(reinterpret_cast<const char*>(session.keyPair->privateKey.data()), 32)),
            generatedPublic);

  const QByteArray otherPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // Swapping in another key pair changes what the next derivation agrees with at once.
  session.keyPair = X25519KeyPair{keyFrom(otherPrivate), {}};
  EncryptionUtils::deriveSessionKey(session, phone.publicKey());
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(session.aesKey->data()), 32),
            PhoneCrypto::x25519(otherPrivate, phone.publicKey()));
}

TEST(EncryptionUtilsTest, PhoneAndDesktopAgreeOnTheRawSecretAndReadEachOther) {
  Pair pair;
  // The raw shared secret itself is the AES key, with no further derivation step.
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pair.desktop.aesKey->data()), 32), pair.phone.sessionKey());
  EXPECT_EQ(pair.desktop.keyPair->publicKey.size(), 32u);

  // Non-ASCII characters check that the UTF-8 text survives both directions.
  const QString text = QStringLiteral(R"({"type":"mouse_move","data":{"dx":1.5,"dy":-2}} ✓ 日本)");
  EXPECT_EQ(pair.phone.decryptText(EncryptionUtils::encryptData(pair.desktop, text)), text);
  EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, pair.phone.encryptText(text)), text);

  // A 70,000-byte chunk spans many blocks; both encryptBytes and encryptFrame produce output the
  // phone's binary decryption reads back.
  const QByteArray chunk(70'000, '\x5a');
  EXPECT_EQ(pair.phone.decryptBinary(EncryptionUtils::encryptBytes(pair.desktop, chunk)), chunk);
  EXPECT_EQ(EncryptionUtils::decryptBytes(pair.desktop, pair.phone.encryptBinary(chunk)), chunk);
  EXPECT_EQ(pair.phone.decryptBinary(EncryptionUtils::encryptFrame(pair.desktop, chunk)), chunk);
}

TEST(EncryptionUtilsTest, FixedVectorDecryptsAndWireShapesHold) {
  ClientSession session;
  const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  session.aesKey = keyFrom(key);
  const QByteArray iv = hex("f0e0d0c0b0a090807060504030201000");
  // Ciphertext made by the phone with a fixed key and IV, then decrypted by the desktop from the
  // text form.
  const QByteArray cipher = PhoneCrypto::aesEncrypt(key, iv, "hello, desktop");
  EXPECT_EQ(EncryptionUtils::decryptData(session, QString::fromLatin1(iv.toBase64() + ':' + cipher.toBase64())),
            "hello, desktop");

  // A fresh IV every time; an empty text is one block of padding.
  const QString first = EncryptionUtils::encryptData(session, QString());
  const QString second = EncryptionUtils::encryptData(session, QString());
  EXPECT_NE(first, second);
  // A 16-byte IV encodes to 24 Base64 characters; an empty text pads to one 16-byte block, also 24
  // characters; the colon between them makes 49.
  ASSERT_EQ(first.size(), 24 + 1 + 24);
  EXPECT_EQ(first[24], QLatin1Char(':'));
  EXPECT_EQ(EncryptionUtils::decryptData(session, first), QString());

  const QByteArray frame = EncryptionUtils::encryptFrame(session, QByteArray(32, 'a'));
  // The frame is the 16-byte IV followed by 32 bytes padded to 48, since a length that is already
  // whole blocks gets one more block of padding.
  EXPECT_EQ(frame.size(), 16 + 48);
  EXPECT_EQ(PhoneCrypto::aesDecrypt(key, frame.first(16), frame.sliced(16)), QByteArray(32, 'a'));
}

TEST(EncryptionUtilsTest, MalformedTextGivesEmptyResult) {
  Pair pair;
  const QString good = pair.phone.encryptText(QStringLiteral("payload"));
  const QString ivPart = good.section(QLatin1Char(':'), 0, 0);
  const QString cipherPart = good.section(QLatin1Char(':'), 1, 1);
  // Two blocks cut to the first: its last byte is data, not valid padding. (A
  // wrong key is no test here: one time in 256 its padding happens to be valid.)
  const QByteArray iv(16, '\x05');
  // 19 bytes encrypt to two blocks; keeping only the first drops the block that carries the real
  // padding.
  const QByteArray firstBlock =
      PhoneCrypto::aesEncrypt(pair.phone.sessionKey(), iv, QByteArray("0123456789abcdefXYZ")).left(16);
  const QString badPadding = QString::fromLatin1(iv.toBase64() + ':' + firstBlock.toBase64());

  const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"no colon", ivPart + cipherPart},
      {"two colons", good + QStringLiteral(":AAAA")},
      {"bad Base64 in the IV", QStringLiteral("!!!!") + ivPart.mid(4) + ':' + cipherPart},
      {"Base64 without padding", ivPart.chopped(2) + ':' + cipherPart},
      {"IV of 12 bytes", QString::fromLatin1(QByteArray(12, 'i').toBase64()) + ':' + cipherPart},
      {"ciphertext not whole blocks", ivPart + ':' + QString::fromLatin1(QByteArray(20, 'c').toBase64())},
      {"bad padding", badPadding},
      {"empty ciphertext", ivPart + ':'},
      {"non-ASCII", ivPart + QStringLiteral(":é") + cipherPart},
  };
  // Every malformed form gives an empty string, while the well-formed message still decrypts
  // afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, c.text), QString());
  }
  EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, good), "payload");
}

TEST(EncryptionUtilsTest, MalformedUtf8BecomesReplacementCharacter) {
  Pair pair;
  const QByteArray iv(16, '\x07');
  // The byte 0xff is invalid UTF-8 and comes back as U+FFFD between the two letters.
  const QByteArray cipher = PhoneCrypto::aesEncrypt(pair.phone.sessionKey(), iv, QByteArray("a\xff" "b"));
  const QString text = QString::fromLatin1(iv.toBase64() + ':' + cipher.toBase64());
  EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, text), QStringLiteral("a\uFFFDb"));
}

TEST(EncryptionUtilsTest, BinaryFailuresFollowTheirRules) {
  Pair pair;
  // Sixteen bytes is an IV with nothing after it and gives an empty result, while 17 bytes, not
  // whole blocks, throws.
  EXPECT_TRUE(EncryptionUtils::decryptBytes(pair.desktop, QByteArray(16, 'x')).isEmpty());
  EXPECT_THROW(EncryptionUtils::decryptBytes(pair.desktop, QByteArray(17, 'x')), EncryptionError);
  const QByteArray iv(16, '\x06');
  const QByteArray firstBlock =
      PhoneCrypto::aesEncrypt(pair.phone.sessionKey(), iv, QByteArray("0123456789abcdefXYZ")).left(16);
  EXPECT_THROW(EncryptionUtils::decryptBytes(pair.desktop, iv + firstBlock), EncryptionError) << "bad padding";
}

// With no aesKey set, every operation returns an empty value instead of throwing.
TEST(EncryptionUtilsTest, WithoutKeyEverythingIsEmpty) {
  ClientSession session;
  EXPECT_EQ(EncryptionUtils::encryptData(session, QStringLiteral("x")), QString());
  EXPECT_EQ(EncryptionUtils::decryptData(session, QStringLiteral("a:b")), QString());
  EXPECT_TRUE(EncryptionUtils::encryptBytes(session, "x").isEmpty());
  EXPECT_TRUE(EncryptionUtils::decryptBytes(session, QByteArray(48, 'x')).isEmpty());
  EXPECT_TRUE(EncryptionUtils::encryptFrame(session, "x").isEmpty());
}

TEST(EncryptionUtilsTest, KeyAgreementFailuresLeaveTheKeyAlone) {
  ClientSession session;
  // Deriving before any key pair exists throws with this exact message.
  try {
    EncryptionUtils::deriveSessionKey(session, PhoneCrypto().publicKey());
    FAIL() << "no error";
  } catch (const EncryptionError& error) {
    EXPECT_STREQ(error.what(), "Local keys not generated");
  }
  EXPECT_FALSE(session.aesKey.has_value());

  EncryptionUtils::generateLocalPublicKey(session);
  const Key32 earlier = keyFrom(QByteArray(32, '\x09'));
  session.aesKey = earlier;
  // A public key of the wrong length and a rejected key both throw, and neither failure overwrites
  // the aesKey that was already there.
  EXPECT_THROW(EncryptionUtils::deriveSessionKey(session, QByteArray(31, '\x01')), EncryptionError);
  EXPECT_THROW(EncryptionUtils::deriveSessionKey(session, QByteArray(32, '\0')), EncryptionError);  // low order
  EXPECT_EQ(session.aesKey, earlier);
}

TEST(EncryptionUtilsTest, StrictBase64) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},         {"QQ==", true},     {"QUI=", true},  {"QUJD", true},    {"QQ", false},
      {"QQ=", false},     {"Q===", false},    {"QQ=A", false}, {"QU-D", false},   {"QU_D", false},
      {"QU D", false},    {"QUJD\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncryptionUtils::decodeBase64Strict(QByteArrayView(c.text)).has_value(), c.valid);
  }
}

TEST(EncryptionUtilsTest, KeyedContextsFollowTheSessionKeyAndMessagesStayApart) {
  Pair pair;
  // Many messages through the same keyed contexts, a failed one among them, each with its own IV.
  for (int i = 0; i < 50; ++i) {
    // Each message is longer than the one before it (seven more x's each time), so the lengths
    // cross block boundaries; a broken message partway through must not disturb the ones after it.
    const QString text = QStringLiteral("message %1 ").arg(i) + QString(i * 7, QLatin1Char('x'));
    EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, pair.phone.encryptText(text)), text);
    EXPECT_EQ(pair.phone.decryptText(EncryptionUtils::encryptData(pair.desktop, text)), text);
    if (i == 10) {
      EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==:AAAA")), QString());
    }
  }
  // A new key (a later handshake reply) is used at once, the old one no more.
  PhoneCrypto other;
  // Setting aesKey directly stands for a later handshake; the next decryption uses the new key at
  // once.
  pair.desktop.aesKey = keyFrom(QByteArray(32, '\x42'));
  other.setSessionKey(QByteArray(32, '\x42'));
  EXPECT_EQ(EncryptionUtils::decryptData(pair.desktop, other.encryptText(QStringLiteral("rekeyed"))), "rekeyed");
  // The old key no longer reads its messages: its padding check fails, or one
  // time in 256 it passes and yields other bytes.
  EXPECT_NE(EncryptionUtils::decryptData(pair.desktop, pair.phone.encryptText(QStringLiteral("old"))), "old");
  EXPECT_EQ(other.decryptText(EncryptionUtils::encryptData(pair.desktop, QStringLiteral("back"))), "back");
}

}  // namespace
}  // namespace glidex::test
