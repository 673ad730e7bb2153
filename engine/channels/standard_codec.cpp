/*
 * Encodes Values into the standard binary format and decodes them back; the method-call and
 * response envelopes are built from the same Writer and Reader. Writer appends a one-byte type tag
 * per value, then a compact size for text, bytes, lists and maps, and pads floats to 8-byte
 * boundaries counted from the message start. Reader walks a byte view with one cursor, checks
 * every read against the remaining length before touching memory, validates text as UTF-8 and caps
 * nesting depth. The envelope functions share one Writer or Reader across several values so that
 * padding stays relative to the whole message. Malformed input surfaces as CodecError.
 */
#include "engine/channels/standard_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace engine {
namespace {

// Numbers are copied with memcpy in native order, so the bytes match the little-endian wire format
// only on a little-endian host; elsewhere the build stops.
static_assert(std::endian::native == std::endian::little, "the wire format is little endian");

// Tag values are the wire's type bytes. Writer never emits kLargeInt or the typed list tags 9, 10,
// 11 and 14; Reader accepts the typed lists and rejects kLargeInt.
enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Channel values are shallow; the cap keeps forged input from exhausting the stack.
constexpr int kMaxDepth = 64;

class Writer {
 public:
  explicit Writer(QByteArray& out) : out_(out) {}

  // Depth counts containers entered, and levels 0 through 64 are accepted: a scalar inside 64
  // nested lists still encodes, while one more level throws.
  void writeValue(const Value& value, int depth = 0) {
    if (depth > kMaxDepth) throw CodecError("value nested too deeply");
    switch (value.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        byte(kNull);
        break;
      case Value::value_t::boolean:
        byte(value.get<bool>() ? kTrue : kFalse);
        break;
      case Value::value_t::number_integer:
        writeInteger(value.get<std::int64_t>());
        break;
      // Unsigned values are narrowed so they take the same int32/int64 choice: 3000000000 is
      // written as kInt64, while 2^63 throws.
      case Value::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw CodecError("unsigned integer out of the int64 range");
        }
        writeInteger(static_cast<std::int64_t>(u));
        break;
      }
      case Value::value_t::number_float:
        byte(kFloat64);
        // The padding goes between the tag and the double: a lone float is the tag, seven zero
        // bytes, then eight bytes of double, 16 bytes in all.
        align(8);
        raw(value.get<double>());
        break;
      case Value::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        byte(kString);
        size(text.size());
        out_.append(text.data(), static_cast<qsizetype>(text.size()));
        break;
      }
      case Value::value_t::binary: {
        const auto& bytes = value.get_binary();
        byte(kUint8List);
        size(bytes.size());
        out_.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        break;
      }
      case Value::value_t::array:
        byte(kList);
        size(value.size());
        for (const auto& element : value) writeValue(element, depth + 1);
        break;
      case Value::value_t::object:
        byte(kMap);
        size(value.size());
        // Keys are always written with a text tag, so every map this writer makes decodes key for
        // key.
        for (const auto& [key, element] : value.items()) {
          byte(kString);
          size(key.size());
          out_.append(key.data(), static_cast<qsizetype>(key.size()));
          writeValue(element, depth + 1);
        }
        break;
    }
  }

 private:
  void byte(std::uint8_t b) { out_.append(static_cast<char>(b)); }

  template <class T>
  void raw(T v) {
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out_.append(buf, sizeof(T));
  }

  // For example, -5 becomes tag 3 plus four bytes, and 2147483648 (one past the int32 maximum)
  // becomes tag 4 plus eight bytes.
  void writeInteger(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      byte(kInt32);
      raw(static_cast<std::int32_t>(v));
    } else {
      byte(kInt64);
      raw(v);
    }
  }

  // Sizes under 254 take one byte; 254 announces a uint16 and 255 a uint32. For example, 300
  // becomes the bytes 254, 0x2c, 0x01.
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(static_cast<std::uint16_t>(n));
    } else if (n <= 0xffffffffu) {
      byte(255);
      raw(static_cast<std::uint32_t>(n));
    } else {
      throw CodecError("value too large to encode");
    }
  }

  // Alignment counts from the start of the whole message.
  void align(int alignment) {
    const auto mod = out_.size() % alignment;
    if (mod != 0) out_.append(static_cast<qsizetype>(alignment - mod), '\0');
  }

  QByteArray& out_;
};

// The lead byte fixes the sequence length, each continuation byte must match 10xxxxxx, and the
// code point is rebuilt to catch invalid values. C0 80 rebuilds U+0000 in two bytes and fails as
// overlong; ED A0 80 rebuilds U+D800 and fails as a surrogate.
bool isValidUtf8(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Since i < n here, n - i cannot wrap; a sequence cut off by the end of the text fails.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// pos_ advances only through take, which checks the remaining length first, so no read leaves the
// view.
class Reader {
 public:
  explicit Reader(QByteArrayView bytes)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(static_cast<std::size_t>(bytes.size())) {}

  bool atEnd() const { return pos_ == size_; }
  std::uint8_t readByte() { return byte(); }

  Value readValue(int depth = 0) {
    if (depth > kMaxDepth) throw CodecError("value nested too deeply");
    const std::uint8_t tag = byte();
    switch (tag) {
      case kNull:
        return nullptr;
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt32:
        // Integers widen to int64 on read, so the integer and float kinds stay apart after
        // decoding.
        return static_cast<std::int64_t>(raw<std::int32_t>());
      case kInt64:
        return raw<std::int64_t>();
      case kFloat64:
        // The sender's padding is skipped by position from the start of the view, mirroring
        // Writer::align.
        align(8);
        return raw<double>();
      case kString:
        return readText();
      case kUint8List: {
        const auto n = readSize();
        const auto* p = take(n);
        // take has already confirmed that n bytes exist, so a forged size cannot force an
        // allocation larger than the input.
        return Value::binary(Bytes::container_type(p, p + n));
      }
      case kInt32List:
        return readNumberList<std::int32_t>(4);
      case kInt64List:
        return readNumberList<std::int64_t>(8);
      case kFloat32List:
        return readNumberList<float>(4);
      case kFloat64List:
        return readNumberList<double>(8);
      case kList: {
        const auto n = readSize();
        requireAtLeast(n);  // every element takes at least one byte
        Value list = Value::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(readValue(depth + 1));
        return list;
      }
      case kMap: {
        const auto n = readSize();
        // Each entry needs at least a key tag and a value tag, so a count of 10 with 15 bytes left
        // is rejected before any entry is read.
        requireAtLeast(n * 2);
        Value map = Value::object();
        for (std::size_t i = 0; i < n; ++i) {
          // A key that is not text names nothing a method reads: the entry is
          // dropped, so the method sees that key as absent and answers as it does
          // for any absent key.
          if (peek() != kString) {
            readValue(depth + 1);
            readValue(depth + 1);
            continue;
          }
          // This consumes the kString tag that was peeked. A repeated key keeps its first position
          // and takes the last value.
          byte();
          std::string key = readText();
          map[std::move(key)] = readValue(depth + 1);
        }
        return map;
      }
      case kLargeInt:
      // kLargeInt shares the unknown-tag path, so such input always throws.
      default:
        throw CodecError("unknown type tag " + std::to_string(tag));
    }
  }

 private:
  void requireAtLeast(std::size_t n) const {
    // Comparing against the remaining bytes, rather than computing pos_ + n, keeps a huge n from
    // wrapping around.
    if (n > size_ - pos_) throw CodecError("message truncated");
  }

  const std::uint8_t* take(std::size_t n) {
    requireAtLeast(n);
    const auto* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  std::uint8_t byte() { return *take(1); }
  std::uint8_t peek() const {
    requireAtLeast(1);
    return data_[pos_];
  }

  template <class T>
  T raw() {
    T v;
    std::memcpy(&v, take(sizeof(T)), sizeof(T));
    return v;
  }

  // Sizes up to the uint32 maximum pass here; callers check them against the input before using
  // them.
  std::size_t readSize() {
    const std::uint8_t b = byte();
    if (b < 254) return b;
    if (b == 254) return raw<std::uint16_t>();
    return raw<std::uint32_t>();
  }

  // Padding bytes are skipped without checking their content.
  void align(std::size_t alignment) {
    const auto mod = pos_ % alignment;
    if (mod != 0) take(alignment - mod);
  }

  std::string readText() {
    const auto n = readSize();
    const auto* p = reinterpret_cast<const char*>(take(n));
    if (!isValidUtf8(p, n)) throw CodecError("string is not valid UTF-8");
    return std::string(p, n);
  }

  template <class T>
  Value readNumberList(std::size_t width) {
    const auto n = readSize();
    align(width);
    if (n > (size_ - pos_) / width) throw CodecError("message truncated");
    Value list = Value::array();
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        list.push_back(static_cast<double>(raw<T>()));
      } else {
        list.push_back(static_cast<std::int64_t>(raw<T>()));
      }
    }
    return list;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::string textOf(const Value& value, const char* what) {
  if (!value.is_string()) throw CodecError(std::string(what) + " is not text");
  return value.get<std::string>();
}

}  // namespace

namespace StandardCodec {

QByteArray encode(const Value& value) {
  QByteArray out;
  Writer(out).writeValue(value);
  return out;
}

Value decode(QByteArrayView bytes) {
  // Empty input is null, although encode writes null as the single byte kNull.
  if (bytes.isEmpty()) return nullptr;
  Reader reader(bytes);
  Value value = reader.readValue();
  // A valid value followed by extra bytes is rejected rather than partly accepted.
  if (!reader.atEnd()) throw CodecError("trailing bytes after value");
  return value;
}

}  // namespace StandardCodec

MethodResponse MethodResponse::success(Value value) {
  MethodResponse r;
  r.kind_ = Kind::Success;
  r.value_ = std::move(value);
  return r;
}

MethodResponse MethodResponse::error(std::string code, std::string message, Value details) {
  MethodResponse r;
  r.kind_ = Kind::Error;
  r.error_ = MethodError{std::move(code), std::move(message), std::move(details)};
  return r;
}

MethodResponse MethodResponse::notImplemented() {
  // The default kind is NotImplemented, with an empty value and an empty error.
  return MethodResponse{};
}

// For example, code BAD_CALL with message "x" and null details gives "BAD_CALL: x"; binary details
// are left out of the text.
std::string MethodResponse::describe() const {
  switch (kind_) {
    case Kind::Success:
      return "success";
    case Kind::NotImplemented:
      return "not implemented";
    case Kind::Error: {
      std::string text = error_.code;
      if (!error_.message.empty()) text += ": " + error_.message;
      if (!error_.details.is_null() && !error_.details.is_binary()) text += " (" + error_.details.dump() + ")";
      return text;
    }
  }
  // This is reached only if kind_ holds a value outside the enum.
  return {};
}

namespace StandardMethodCodec {

QByteArray encodeMethodCall(const MethodCall& call) {
  QByteArray out;
  Writer writer(out);
  // The name and the arguments go through one Writer, so float padding in the arguments counts
  // from byte 0.
  writer.writeValue(call.method);
  writer.writeValue(call.arguments);
  return out;
}

MethodCall decodeMethodCall(QByteArrayView bytes) {
  Reader reader(bytes);
  MethodCall call;
  call.method = textOf(reader.readValue(), "method name");
  // A sender may omit the arguments entirely; that decodes the same as an explicit null.
  call.arguments = reader.atEnd() ? Value() : reader.readValue();
  if (!reader.atEnd()) throw CodecError("trailing bytes after method call");
  return call;
}

QByteArray encodeResponse(const MethodResponse& response) {
  QByteArray out;
  Writer writer(out);
  switch (response.kind()) {
    // An empty envelope is the not-implemented signal.
    case MethodResponse::Kind::NotImplemented:
      break;
    case MethodResponse::Kind::Success:
      // The flag byte goes straight into out; Writer appends to the same array, so later alignment
      // includes it.
      out.append('\0');
      writer.writeValue(response.value());
      break;
    case MethodResponse::Kind::Error:
      out.append('\1');
      writer.writeValue(response.error().code);
      writer.writeValue(response.error().message);
      writer.writeValue(response.error().details);
      break;
  }
  return out;
}

MethodResponse decodeResponse(QByteArrayView bytes) {
  if (bytes.isEmpty()) return MethodResponse::notImplemented();
  // The values after the flag keep their alignment relative to the whole message.
  Reader body(bytes);
  // The flag is read with the body Reader so that the cursor keeps counting from the message
  // start.
  const std::uint8_t flag = body.readByte();
  if (flag == 0) {
    Value value = body.readValue();
    if (!body.atEnd()) throw CodecError("trailing bytes after result");
    return MethodResponse::success(std::move(value));
  }
  if (flag == 1) {
    const Value code = body.readValue();
    const Value message = body.readValue();
    Value details = body.readValue();
    // Some senders append a stack trace (text or null).
    if (!body.atEnd()) {
      const Value trace = body.readValue();
      if (!trace.is_null() && !trace.is_string()) throw CodecError("stack trace is not text");
    }
    if (!body.atEnd()) throw CodecError("trailing bytes after error");
    // The code must be text, or textOf throws; a null message becomes empty text.
    if (!message.is_null() && !message.is_string()) throw CodecError("error message is not text");
    return MethodResponse::error(textOf(code, "error code"), message.is_string() ? message.get<std::string>() : "",
                                 std::move(details));
  }
  throw CodecError("invalid response envelope");
}

}  // namespace StandardMethodCodec

}  // namespace engine
