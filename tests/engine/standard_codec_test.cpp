/*
 * Tests the standard message codec: values round-trip, the exact bytes of the wire layout, and
 * malformed input throwing CodecError. The same value model carries method calls and responses
 * through StandardMethodCodec, which adds an envelope around encoded values. Payloads are built
 * byte by byte with bytesOf, so each test can be read against the layout: a one-byte kind tag,
 * then little-endian numbers, size prefixes, and padding that puts doubles on multiples of 8
 * counted from the start of the whole message.
 */
#include "engine/channels/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace engine {
namespace {

// Each int becomes one byte, so 0xff and -1 give the same byte; the values used here stay within
// 0..255.
QByteArray bytesOf(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

TEST(StandardCodecTest, RoundTripsEveryKind) {
  Value nested = Value::object();
  nested["b"] = 1;
  nested["a"] = Value::array({1.5, "x", nullptr, Value::array({true, false})});
  // The int32 limits, and int32 max + 1, show where the one-byte tag moves from the 4-byte integer
  // form to the 8-byte one. The 300- and 70000-byte strings push the size prefix into its two-byte
  // and four-byte forms.
  const std::vector<Value> cases = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int32_t>::max(),
      std::numeric_limits<std::int32_t>::min(),
      std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      3.25,
      -0.0,
      std::numeric_limits<double>::infinity(),
      "",
      "h\xC3\xA9llo \xF0\x9F\x98\x80",
      std::string(300, 'x'),      // two-byte size
      std::string(70000, 'y'),    // four-byte size
      Value::binary({0, 1, 2, 255}),
      Value::binary(Bytes::container_type(70000, 7)),
      Value::array(),
      Value::object(),
      nested,
  };
  for (const auto& value : cases) {
    const Value decoded = StandardCodec::decode(StandardCodec::encode(value));
    // substr keeps the failure message short for the 70000-byte cases.
    EXPECT_EQ(decoded, value) << value.dump().substr(0, 80);
    // Comparing doubles treats -0.0 as equal to 0.0, so this text comparison is what notices a
    // lost sign or an integer that came back as a float.
    EXPECT_EQ(decoded.dump(), value.dump()) << "key order or number kind changed";
  }
}

TEST(StandardCodecTest, KeepsIntegersApartFromFloats) {
  EXPECT_TRUE(StandardCodec::decode(StandardCodec::encode(2)).is_number_integer());
  EXPECT_TRUE(StandardCodec::decode(StandardCodec::encode(2.0)).is_number_float());
  // NaN never equals itself, so it is checked with isnan instead of EXPECT_EQ.
  const double nan = StandardCodec::decode(StandardCodec::encode(std::nan(""))).get<double>();
  EXPECT_TRUE(std::isnan(nan));
}

TEST(StandardCodecTest, WritesTheWellKnownLayout) {
  struct Case {
    Value value;
    QByteArray bytes;
  };
  // Traced: -2 is two's complement, fe ff ff ff, after tag 3. 1<<32 needs tag 4 with byte 1 in the
  // fifth place. An unsigned 7 fits int32, so it takes tag 3. The lone double 1.0 gets seven
  // padding bytes after tag 6 so it starts at offset 8. Inside the list, tag 12, count 1 and tag 6
  // fill offsets 0..2, so five padding bytes are enough. The map is count 1, key "k" as a string,
  // value null.
  const std::vector<Case> cases = {
      {nullptr, bytesOf({0})},
      {true, bytesOf({1})},
      {false, bytesOf({2})},
      {5, bytesOf({3, 5, 0, 0, 0})},
      {-2, bytesOf({3, 0xfe, 0xff, 0xff, 0xff})},
      {std::int64_t{1} << 32, bytesOf({4, 0, 0, 0, 0, 1, 0, 0, 0})},
      {std::uint64_t{7}, bytesOf({3, 7, 0, 0, 0})},
      {1.0, bytesOf({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"hi", bytesOf({7, 2, 'h', 'i'})},
      {Value::binary({9, 8}), bytesOf({8, 2, 9, 8})},
      {Value::array({1.0}), bytesOf({12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {Value{{"k", nullptr}}, bytesOf({13, 1, 7, 1, 'k', 0})},
  };
  for (const auto& c : cases) {
    // toHex(' ') makes a mismatch show up as readable hex in the failure output.
    EXPECT_EQ(StandardCodec::encode(c.value).toHex(' '), c.bytes.toHex(' ')) << c.value.dump();
  }
  // Sizes of 254 and more switch to the two- and four-byte forms.
  EXPECT_EQ(StandardCodec::encode(std::string(253, 'a')).left(2), bytesOf({7, 253}));
  // 254 marks a two-byte little-endian size (254 = fe 00) and 255 marks a four-byte one (0x10000 =
  // 00 00 01 00); sizes up to 253 take a single byte.
  EXPECT_EQ(StandardCodec::encode(std::string(254, 'a')).left(4), bytesOf({7, 254, 254, 0}));
  EXPECT_EQ(StandardCodec::encode(std::string(0x10000, 'a')).left(6), bytesOf({7, 255, 0, 0, 1, 0}));
}

TEST(StandardCodecTest, RejectsUnsignedBeyondInt64) {
  // No signed 64-bit form can hold this value, so encode throws rather than write a wrapped
  // negative number.
  EXPECT_THROW(StandardCodec::encode(std::numeric_limits<std::uint64_t>::max()), CodecError);
}

TEST(StandardCodecTest, ReadsTypedNumberLists) {
  // int32 list of two, aligned to 4 from the start of the message.
  const Value ints = StandardCodec::decode(bytesOf({9, 2, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
  // Tag 9 with count 2 sits at offsets 0..1, two padding bytes move the first int32 to offset 4,
  // and the typed list decodes as an ordinary array.
  EXPECT_EQ(ints, Value::array({1, -1}));
}

TEST(StandardCodecTest, MalformedInputIsACodecError) {
  QByteArray deep;
  // 100000 single-element lists, each wrapping the next, closed by one null; every level before
  // the cap is well formed, so only the nesting depth can make this input fail.
  for (int i = 0; i < 100000; ++i) deep.append(bytesOf({12, 1}));
  deep.append('\0');
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The forged sizes claim far more items or bytes than follow. Tag 5 is rejected even with its
  // payload present. "trailing bytes" holds two complete nulls where decode accepts exactly one
  // value.
  const std::vector<Case> cases = {
      {"truncated int32", bytesOf({3, 1})},
      {"truncated int64", bytesOf({4, 1, 2, 3, 4})},
      {"float without its bytes", bytesOf({6, 0, 0})},
      {"unknown tag", bytesOf({15})},
      {"large int tag", bytesOf({5, 1, '1'})},
      {"string past the end", bytesOf({7, 5, 'a'})},
      {"truncated two-byte size", bytesOf({7, 254, 1})},
      {"forged four-byte string length", bytesOf({7, 255, 0xff, 0xff, 0xff, 0xff})},
      {"forged byte array length", bytesOf({8, 255, 0xff, 0xff, 0xff, 0x7f, 1})},
      {"forged list count", bytesOf({12, 255, 0xff, 0xff, 0xff, 0x7f, 0})},
      {"forged map count", bytesOf({13, 255, 0xff, 0xff, 0xff, 0x7f, 0})},
      {"forged typed list count", bytesOf({11, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0})},
      {"truncated list", bytesOf({12, 2, 0})},
      {"map key not text and truncated", bytesOf({13, 1, 3, 1, 0})},
      {"map without value", bytesOf({13, 1, 7, 1, 'k'})},
      {"invalid UTF-8", bytesOf({7, 2, 0xc3, 0x28})},
      {"overlong UTF-8", bytesOf({7, 2, 0xc0, 0xaf})},
      {"UTF-16 surrogate", bytesOf({7, 3, 0xed, 0xa0, 0x80})},
      {"invalid UTF-8 key", bytesOf({13, 1, 7, 1, 0xff, 0})},
      {"trailing bytes", bytesOf({0, 0})},
      {"nesting past the cap", deep},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(StandardCodec::decode(c.bytes), CodecError) << c.name;
  }
}

// A key that is not text names nothing: its entry is dropped, so every method
// answers as it does for an absent key (instead of refusing the whole call).
TEST(StandardCodecTest, MapEntriesWithKeysOtherThanTextAreDropped) {
  // {1: null, "dx": 3, [true]: "x", null: {}}
  const QByteArray map = bytesOf({13, 4, 3, 1, 0, 0, 0, 0, 7, 2, 'd', 'x', 3, 3, 0, 0, 0, 12, 1, 1, 7, 1, 'x', 0, 13, 0});
  // Traced: four entries. Key int32 1 with value null, key "dx" with int32 3, key [true] with "x",
  // key null with an empty map. Only "dx" has a text key, so it is the only entry left.
  EXPECT_EQ(StandardCodec::decode(map), Value({{"dx", 3}}));
  // Method name "m", then the map {true: null}; its only entry is dropped, which leaves an empty
  // object as the arguments.
  const MethodCall call = StandardMethodCodec::decodeMethodCall(bytesOf({7, 1, 'm', 13, 1, 1, 0}));
  EXPECT_EQ(call.method, "m");
  EXPECT_EQ(call.arguments, Value::object());
}

TEST(StandardMethodCodecTest, RoundTripsCallsAndAnswers) {
  const MethodCall call{"moveMouse", Value{{"dx", 3}, {"dy", -1.5}}};
  const MethodCall decoded = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
  EXPECT_EQ(decoded.method, "moveMouse");
  EXPECT_EQ(decoded.arguments, call.arguments);
  // A call is the method name followed by the encoded arguments, so null arguments add a single 0
  // byte.
  EXPECT_EQ(StandardMethodCodec::encodeMethodCall({"m", nullptr}), bytesOf({7, 1, 'm', 0}));

  const auto success = StandardMethodCodec::decodeResponse(
      StandardMethodCodec::encodeResponse(MethodResponse::success(Value::array({1, "a"}))));
  ASSERT_TRUE(success.isSuccess());
  EXPECT_EQ(success.value(), Value::array({1, "a"}));

  const auto error = StandardMethodCodec::decodeResponse(
      StandardMethodCodec::encodeResponse(MethodResponse::error("INVALID_ARGS", "bad", Value{{"k", 1}})));
  ASSERT_EQ(error.kind(), MethodResponse::Kind::Error);
  EXPECT_EQ(error.error().code, "INVALID_ARGS");
  EXPECT_EQ(error.error().message, "bad");
  EXPECT_EQ(error.error().details, (Value{{"k", 1}}));

  // NotImplemented is carried as an empty payload, both when encoding and when decoding.
  EXPECT_TRUE(StandardMethodCodec::encodeResponse(MethodResponse::notImplemented()).isEmpty());
  EXPECT_EQ(StandardMethodCodec::decodeResponse(QByteArray()).kind(), MethodResponse::Kind::NotImplemented);
}

TEST(StandardMethodCodecTest, FloatInsideAnEnvelopeAlignsToTheWholeMessage) {
  const QByteArray bytes = StandardMethodCodec::encodeResponse(MethodResponse::success(2.5));
  // Padding counted from the value's own tag would need seven bytes and make 17; counted from the
  // message start it needs six, because the flag takes offset 0 and the tag offset 1.
  ASSERT_EQ(bytes.size(), 16);  // flag, tag, six padding bytes, the double
  EXPECT_EQ(StandardMethodCodec::decodeResponse(bytes).value(), 2.5);
}

TEST(StandardMethodCodecTest, AcceptsErrorsWithNullMessageOrStackTrace) {
  // An error envelope is flag 1, then code, message, details and an optional stack trace. Here the
  // message is null and decodes to "", and the details are null.
  const auto nullMessage = StandardMethodCodec::decodeResponse(bytesOf({1, 7, 1, 'E', 0, 0}));
  EXPECT_EQ(nullMessage.error().code, "E");
  EXPECT_EQ(nullMessage.error().message, "");
  // Code "E", message "m", details null, then the trace "t", which decodes without changing the
  // message.
  const auto withTrace = StandardMethodCodec::decodeResponse(bytesOf({1, 7, 1, 'E', 7, 1, 'm', 0, 7, 1, 't'}));
  EXPECT_EQ(withTrace.error().message, "m");
}

TEST(StandardMethodCodecTest, MalformedEnvelopesAreCodecErrors) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool isCall;
  };
  // In the last case, code "E" plus three nulls (message, details, trace) make a full error, so
  // the fifth 0 is the trailing byte.
  const std::vector<Case> cases = {
      {"empty call", QByteArray(), true},
      {"method name not text", bytesOf({3, 1, 0, 0, 0, 0}), true},
      {"call with trailing bytes", bytesOf({7, 1, 'm', 0, 0}), true},
      {"unknown envelope flag", bytesOf({2}), false},
      {"success without value", bytesOf({0}), false},
      {"success with trailing bytes", bytesOf({0, 0, 0}), false},
      {"error code not text", bytesOf({1, 3, 1, 0, 0, 0, 0, 0}), false},
      {"error message not text", bytesOf({1, 7, 1, 'E', 1, 0}), false},
      {"error with trailing bytes", bytesOf({1, 7, 1, 'E', 0, 0, 0, 0, 0}), false},
  };
  for (const auto& c : cases) {
    if (c.isCall) {
      EXPECT_THROW(StandardMethodCodec::decodeMethodCall(c.bytes), CodecError) << c.name;
    } else {
      EXPECT_THROW(StandardMethodCodec::decodeResponse(c.bytes), CodecError) << c.name;
    }
  }
}

}  // namespace
}  // namespace engine
