// The plain bytes of stream messages and the admission token.
#include <gtest/gtest.h>

#include "app/core/services/screen/consent_alert_text.h"
#include "app/core/services/screen/stream_message.h"
#include "app/core/services/screen/stream_token.h"
#include "app/core/utils/clock.h"

namespace glidex {
namespace {

// Turns a hex literal into raw bytes, so each expected field can be written as its own adjacent
// string literal.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

TEST(StreamMessageTest, HeaderIsLittleEndianWithPayloadBehind) {
  const QByteArray message =
      buildStreamMessage(StreamMessageKind::frame, 1, 0x04030201u, 1920, 1080, QByteArrayView("JPEG"));
  // The 16-byte header reads 56 01, then byte 2 with the kind (00 for frame here, 03 for event
  // below), a zero byte, seq 1 as 01000000, time 0x04030201 as 01020304, width 1920 = 0x0780 as
  // 8007 and height 1080 = 0x0438 as 3804, all little-endian, followed by the payload unchanged.
  EXPECT_EQ(message, hex("56010000" "01000000" "01020304" "8007" "3804") + QByteArray("JPEG"));

  // The time keeps its low 32 bits; seq likewise.
  const QByteArray wrapped = buildStreamMessage(StreamMessageKind::event, 0x1'0000'0002ull & 0xFFFFFFFFu,
                                                static_cast<std::uint32_t>(0x1'2345'6789ull), 0, 0, {});
  // With zero width and height and no payload, the message is the bare 16-byte header.
  EXPECT_EQ(wrapped.size(), 16);
  EXPECT_EQ(wrapped.mid(2, 1), hex("03"));
  // seq 0x1'0000'0002 masked to 32 bits is 2, stored at bytes 4 to 7.
  EXPECT_EQ(wrapped.mid(4, 4), hex("02000000"));
  // The time 0x1'2345'6789 cast to 32 bits is 0x23456789, written at bytes 8 to 11 lowest byte
  // first.
  EXPECT_EQ(wrapped.mid(8, 4), hex("89674523"));
}

TEST(StreamMessageTest, CursorAndEventPayloads) {
  // The cursor payload is five bytes: x and y as 16-bit little-endian values and a last byte that
  // is zero in both calls; 1280 = 0x0500 gives 0005, and 800 = 0x0320 below gives 2003.
  EXPECT_EQ(cursorPayload(1280, 0), hex("0005000000"));
  EXPECT_EQ(cursorPayload(3, 800), hex("0300200300"));
  // 16 header bytes plus the 5-byte cursor payload make 21.
  EXPECT_EQ(buildStreamMessage(StreamMessageKind::cursor, 2, 0, 1280, 800, cursorPayload(1, 2)).size(), 21);
  // Event payloads are compact JSON with keys in the order event, w, h; zero sizes are still
  // written out.
  EXPECT_EQ(eventPayload(QStringLiteral("resize"), 1280, 800), QByteArray(R"({"event":"resize","w":1280,"h":800})"));
  EXPECT_EQ(eventPayload(QStringLiteral("display_gone"), 0, 0), QByteArray(R"({"event":"display_gone","w":0,"h":0})"));
}

// Each test starts the faked monotonic clock at one hour and moves it by changing `now`, which the
// installed lambda reads on every call.
class StreamTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setMonotonicForTests([this] { return now; });
  }
  void TearDown() override { Clock::resetForTests(); }

  // 44 base64 characters with a single trailing '=' decode to exactly 32 raw bytes, which is what
  // the tests compare.
  QByteArray issue(const QString& address = QStringLiteral("10.0.0.7")) {
    const QString text = token.issue(address);
    EXPECT_EQ(text.size(), 44);
    EXPECT_TRUE(text.endsWith(QLatin1Char('=')));
    return QByteArray::fromBase64(text.toLatin1());
  }

  Clock::Monotonic now{std::chrono::hours(1)};
  StreamToken token;
};

TEST_F(StreamTokenTest, AdmitsOnlyTheExactBytesFromTheIssuedAddress) {
  const QByteArray bytes = issue();
  ASSERT_EQ(bytes.size(), 32);
  const QString address = QStringLiteral("10.0.0.7");

  QByteArray oneBitWrong = bytes;
  oneBitWrong[31] = static_cast<char>(oneBitWrong[31] ^ 0x01);
  QByteArray firstBitWrong = bytes;
  firstBitWrong[0] = static_cast<char>(firstBitWrong[0] ^ 0x80);

  // The first argument says whether the token arrived as binary; the right bytes, or their base64
  // form, sent as text are refused.
  EXPECT_FALSE(token.admits(false, bytes, address)) << "sent as text";
  EXPECT_FALSE(token.admits(false, bytes.toBase64(), address)) << "its base64 as text";
  // Being one byte short (31) or one byte long (33) both fail, so the length must match exactly.
  EXPECT_FALSE(token.admits(true, bytes.left(31), address));
  EXPECT_FALSE(token.admits(true, bytes + '\0', address));
  // Flipping the lowest bit of the last byte or the highest bit of the first byte is enough to
  // refuse, so both ends of the token are compared.
  EXPECT_FALSE(token.admits(true, oneBitWrong, address));
  EXPECT_FALSE(token.admits(true, firstBitWrong, address));
  EXPECT_FALSE(token.admits(true, bytes, QStringLiteral("10.0.0.8"))) << "another address";
  EXPECT_TRUE(token.admits(true, bytes, address)) << "refusals leave the token valid";

  // clear() withdraws the token, so even the exact bytes from the issuing address are refused
  // afterwards.
  token.clear();
  EXPECT_FALSE(token.admits(true, bytes, address));
}

TEST_F(StreamTokenTest, LivesExactlyTenSeconds) {
  const QByteArray bytes = issue();
  // The bound is inclusive: issued at 1 h, a token is still admitted at 1 h + 10 s and refused at
  // 1 h + 10 s + 1 µs.
  now += std::chrono::seconds(10);
  EXPECT_TRUE(token.admits(true, bytes, QStringLiteral("10.0.0.7"))) << "exactly 10 s";
  now += std::chrono::microseconds(1);
  EXPECT_FALSE(token.admits(true, bytes, QStringLiteral("10.0.0.7"))) << "one microsecond later";
}

TEST_F(StreamTokenTest, EveryIssueDrawsNewBytes) {
  const QByteArray first = issue();
  const QByteArray second = issue();
  // A second issue replaces the first: it draws different bytes, and the earlier token no longer
  // admits.
  EXPECT_NE(first, second);
  EXPECT_FALSE(token.admits(true, first, QStringLiteral("10.0.0.7")));
}

TEST(ConsentAlertTextTest, DeviceNamesArePlainBoundedText) {
  EXPECT_EQ(plainDeviceName(QStringLiteral("Ann's Pixel")), QStringLiteral("Ann's Pixel"));
  // Bidi overrides, isolates, zero-width and line breaks are removed; emoji kept whole.
  const QString forged = QStringLiteral("Pixel\u202E\u2066lla\u2069\u200B\n\r\t\u2028X ") + QString::fromUtf8("📱");
  // U+202E, U+2066, U+2069, U+200B, \n, \r, \t and U+2028 are dropped, but the space before the
  // emoji stays.
  EXPECT_EQ(plainDeviceName(forged), QStringLiteral("PixelllaX ") + QString::fromUtf8("📱"));

  const QString longName(200, QLatin1Char('a'));
  const QString capped = plainDeviceName(longName);
  // A 200-character name is cut to kMaxDeviceNameLength characters with U+2026 appended, hence the
  // +1.
  EXPECT_EQ(capped.size(), kMaxDeviceNameLength + 1);
  EXPECT_TRUE(capped.endsWith(QChar(0x2026)));
  // Never cut inside a surrogate pair.
  QString emoji;
  for (int i = 0; i < 70; ++i) emoji += QString::fromUtf8("😀");
  const QString cut = plainDeviceName(emoji);
  // Seventy emoji make 140 UTF-16 units; the result keeps kMaxDeviceNameLength whole emoji of two
  // units each plus the one-unit ellipsis.
  EXPECT_EQ(cut.size(), 2 * kMaxDeviceNameLength + 1);

  EXPECT_EQ(screenConsentText(QStringLiteral("Pixel"), QStringLiteral("10.0.0.7")),
            QStringLiteral("\"Pixel\" (10.0.0.7) wants to view this screen.\n\nWhile it is watching, everything on "
                           "the selected display is sent to that phone."));
}

}  // namespace
}  // namespace glidex
