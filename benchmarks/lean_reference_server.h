#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace bench {

// The reference the control server is measured against: a lean server on one
// thread of its own, one epoll loop, doing the wire work of the control road and
// nothing else: the WebSocket upgrade and framing, an X25519 key per connection
// (kept as a key object and derived with directly), AES-256-CBC of every text
// frame, a JSON parse, and for "mouse_move" a no-op action (onMove). "auth" and
// "ping" are answered in the envelope.
class LeanReferenceServer {
 public:
  LeanReferenceServer() = default;
  ~LeanReferenceServer();
  LeanReferenceServer(const LeanReferenceServer&) = delete;
  LeanReferenceServer& operator=(const LeanReferenceServer&) = delete;

  // Listens on a free loopback port and starts the loop; the port, or 0.
  std::uint16_t start();
  void stop();

  // Runs on the server's thread for every move; set it while no phone sends.
  std::function<void(double dx, double dy)> onMove;

 private:
  void run();

  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace bench
