/*
 * Implements a one-thread WebSocket server on loopback that does only the wire work of the control
 * road. start binds the listener, registers it and an eventfd with epoll, and starts run on its
 * own thread. run accepts clients and buffers their bytes in a Connection record. It answers the
 * HTTP upgrade with the 101 reply and an X25519 public key, then reads frames. The first text
 * frame carries the peer's key and yields the AES session key; later frames are decrypted, parsed
 * and dispatched. stop wakes the loop through the eventfd and joins it.
 */
#include "benchmarks/lean_reference_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bench {
namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Sized for four characters per started group of three bytes, so 32 bytes need 4*11 = 44;
// EVP_EncodeBlock returns the count it wrote, which trims the string.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Standard base64 with padding; false when it is not.
bool unbase64(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.resize(text.size() / 4 * 3);
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return false;
  std::size_t size = static_cast<std::size_t>(written);
  // EVP_DecodeBlock counts padding as zero bytes, so each trailing '=' is taken off: a 16-byte IV
  // is 24 characters ending in two '=', decodes to 18 bytes and is cut back to 16.
  if (text.back() == '=') --size;
  if (text[text.size() - 2] == '=') --size;
  out.resize(size);
  return true;
}

// Per-client state owned by the loop's map. in holds received bytes not yet parsed, and out holds
// bytes the socket has not yet taken. key is this side's pair from the upgrade; sessionKey is
// meaningful only once keyed is set. cipher is one context, reinitialised on every use.
struct Connection {
  int fd = -1;
  std::string in;
  std::string out;
  bool upgraded = false;
  Pkey key{nullptr, &EVP_PKEY_free};
  unsigned char sessionKey[32] = {};
  bool keyed = false;
  CipherCtx cipher{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

// Only queues an unmasked final frame; the length takes one byte below 126, 126 plus two
// big-endian bytes below 65536, else 127 plus eight bytes. A 300-byte text payload gets the header
// 0x81, 126, 0x01, 0x2C.
void sendFrame(Connection& c, int opcode, std::string_view payload) {
  std::string& out = c.out;
  out.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() < 65536) {
    out.push_back(126);
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  out.append(payload);
}

void flush(Connection& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // a benchmark's phones read at once; what is left goes with the next write
    c.out.erase(0, static_cast<std::size_t>(n));
  }
}

// AES-256-CBC in either direction under the session key. out gets one spare block because padding
// adds up to 16 bytes, so 45 bytes of JSON encrypt to 48. A failing step, such as bad padding on
// decryption, returns false.
bool aes(Connection& c, bool encrypt, const unsigned char* iv, const unsigned char* input, int size, std::string& out) {
  out.resize(static_cast<std::size_t>(size) + 16);
  int written = 0;
  int tail = 0;
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherInit_ex(c.cipher.get(), EVP_aes_256_cbc(), nullptr, c.sessionKey, iv, encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(c.cipher.get(), target, &written, input, size) != 1 ||
      EVP_CipherFinal_ex(c.cipher.get(), target + written, &tail) != 1)
    return false;
  out.resize(static_cast<std::size_t>(written + tail));
  return true;
}

// The envelope is a fresh random 16-byte IV and the ciphertext, each in base64, joined by a colon
// and sent as one text frame; if encryption fails nothing is queued.
void sendEncrypted(Connection& c, const char* type) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string json = std::string(R"({"type":")") + type + R"(","data":{},"timestamp":)" +
                           std::to_string(now.count()) + "}";
  unsigned char iv[16];
  RAND_bytes(iv, sizeof iv);
  std::string cipher;
  if (!aes(c, true, iv, reinterpret_cast<const unsigned char*>(json.data()), static_cast<int>(json.size()), cipher)) return;
  sendFrame(c, 1, base64(iv, sizeof iv) + ':' + base64(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()));
}

// Answers the HTTP upgrade; false while the request is incomplete or when it is not one.
bool upgrade(Connection& c) {
  const auto end = c.in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string key;
  // Starts at the end of the request line, so each pass reads the header between this CRLF and the
  // next. Only the received side is lowered before comparing with the lowercase name, and the
  // value is trimmed of spaces.
  std::size_t line = c.in.find("\r\n");
  while (line < end) {
    const std::size_t next = c.in.find("\r\n", line + 2);
    std::string_view header(c.in.data() + line + 2, next - line - 2);
    constexpr std::string_view kName = "sec-websocket-key:";
    if (header.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), header.begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      header.remove_prefix(kName.size());
      while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
      while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
      key = header;
    }
    line = next;
  }
  // The whole request leaves the buffer, so frame bytes that arrived with it stay for readFrames.
  c.in.erase(0, end + 4);
  if (key.empty()) return false;
  // The accept value is the base64 SHA-1 of the client key joined to the fixed GUID from the
  // WebSocket standard.
  const std::string seed = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           base64(digest, sizeof digest) + "\r\n\r\n";
  c.upgraded = true;

  // A fresh key pair per connection, kept as the key object.
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* generated = nullptr;
  // If key generation fails the upgrade still stands, but no handshake is sent and key stays
  // empty, so handleText never keys this connection.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1) return true;
  c.key.reset(generated);
  unsigned char publicKey[32];
  std::size_t length = sizeof publicKey;
  EVP_PKEY_get_raw_public_key(c.key.get(), publicKey, &length);
  sendFrame(c, 1, R"({"type":"handshake","publicKey":")" + base64(publicKey, length) + R"(","caps":["displays"]})");
  return true;
}

}  // namespace

LeanReferenceServer::~LeanReferenceServer() { stop(); }

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back; a
// failure here returns 0 before any thread starts.
std::uint16_t LeanReferenceServer::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
  return ntohs(address.sin_port);
}

// The eventfd write wakes epoll_wait so run can return. Only after the join are the shared
// descriptors closed and set to -1, so a later call, such as the destructor's after an explicit
// stop, does nothing.
void LeanReferenceServer::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  for (int* fd : {&listener_, &epoll_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void LeanReferenceServer::run() {
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  const auto close = [&](int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
  };
  const auto handleText = [&](Connection& c, std::string_view text) {
    try {
      // Until keyed, a text frame is taken as the peer's plain JSON reply with a base64 32-byte
      // X25519 publicKey; the derived 32-byte secret is the AES key. Any failure leaves keyed
      // false, so the next text frame is tried as the reply again.
      if (!c.keyed) {
        const auto reply = nlohmann::json::parse(text.begin(), text.end());
        std::string peerKey;
        if (!c.key || !unbase64(reply.at("publicKey").get_ref<const std::string&>(), peerKey) || peerKey.size() != 32)
          return;
        Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(peerKey.data()), 32),
                  &EVP_PKEY_free);
        PkeyCtx ctx(EVP_PKEY_CTX_new(c.key.get(), nullptr), &EVP_PKEY_CTX_free);
        std::size_t length = sizeof c.sessionKey;
        if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
            EVP_PKEY_derive(ctx.get(), c.sessionKey, &length) != 1 || length != 32)
          return;
        c.keyed = true;
        return;
      }
      // A missing colon, an IV that is not 16 bytes or a failed decryption drops the frame
      // silently; parse errors below are swallowed too, so a bad frame never ends the connection.
      const auto colon = text.find(':');
      std::string iv;
      std::string cipher;
      std::string plain;
      if (colon == std::string_view::npos || !unbase64(text.substr(0, colon), iv) || iv.size() != 16 ||
          !unbase64(text.substr(colon + 1), cipher) ||
          !aes(c, false, reinterpret_cast<const unsigned char*>(iv.data()),
               reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()), plain))
        return;
      const auto message = nlohmann::json::parse(plain);
      const std::string& type = message.at("type").get_ref<const std::string&>();
      if (type == "mouse_move") {
        const auto& data = message.at("data");
        if (onMove) onMove(data.value("dx", 0.0), data.value("dy", 0.0));
      } else if (type == "auth") {
        sendEncrypted(c, "auth_success");
      } else if (type == "ping") {
        sendEncrypted(c, "pong");
      }
    } catch (const std::exception&) {
    }
  };
  // Whole frames from the buffer; false when the connection is to close.
  const auto readFrames = [&](Connection& c) {
    // Frames are read by offset and only the consumed prefix is erased at the end, so a frame
    // split across reads waits for its remaining bytes.
    std::size_t at = 0;
    while (c.in.size() - at >= 2) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + at);
      const int opcode = p[0] & 0x0f;
      const bool masked = (p[1] & 0x80) != 0;
      std::uint64_t length = p[1] & 0x7f;
      std::size_t header = 2;
      if (length == 126) {
        if (c.in.size() - at < 4) break;
        length = (std::uint64_t{p[2]} << 8) | p[3];
        header = 4;
      } else if (length == 127) {
        if (c.in.size() - at < 10) break;
        length = 0;
        for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
        header = 10;
      }
      const std::size_t maskAt = header;
      if (masked) header += 4;
      if (c.in.size() - at < header + length) break;
      char* payload = c.in.data() + at + header;
      if (masked) {
        const unsigned char* mask = p + maskAt;
        for (std::uint64_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      const std::string_view data(payload, length);
      at += header + length;
      // A close frame stops parsing at once without trimming the buffer, since the caller then
      // closes the connection.
      if (opcode == 0x8) return false;
      if (opcode == 0x9) sendFrame(c, 0xA, data);
      if (opcode == 0x1) handleText(c, data);
    }
    c.in.erase(0, at);
    return true;
  };

  epoll_event events[64];
  for (;;) {
    const int count = ::epoll_wait(epoll_, events, 64, -1);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        // Client sockets are closed here; their records go with the map when run returns.
        for (auto& [key, c] : connections) ::close(key);
        return;
      }
      if (fd == listener_) {
        for (;;) {
          const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          const int on = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          auto c = std::make_unique<Connection>();
          c->fd = client;
          epoll_event event{};
          event.events = EPOLLIN;
          event.data.fd = client;
          ::epoll_ctl(epoll_, EPOLL_CTL_ADD, client, &event);
          connections.emplace(client, std::move(c));
        }
        continue;
      }
      const auto found = connections.find(fd);
      if (found == connections.end()) continue;
      Connection& c = *found->second;
      char buffer[16384];
      bool open = true;
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.in.append(buffer, static_cast<std::size_t>(n));
          // A read shorter than the buffer means the socket was drained; level-triggered epoll
          // reports again if more arrives.
          if (n < static_cast<ssize_t>(sizeof buffer)) break;
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) open = false;
        break;
      }
      // Upgrade and framing run in the same pass, so frames sent with the request are handled at
      // once, and the flush sends replies queued before a close.
      if (open && !c.upgraded) upgrade(c);
      if (open && c.upgraded) open = readFrames(c);
      flush(c);
      if (!open) close(fd);
    }
  }
}

}  // namespace bench
