#pragma once
// Drives tests/relay/relay.py from a test: starts it under /usr/bin/python3,
// sends it command lines and waits for the events it prints (one JSON object
// per line; the relay's own documentation lists both). One relay process per
// object; the process is stopped when the object is destroyed. Safe from
// several threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace testrelay {

using namespace std::chrono_literals;

struct Options {
  bool tls = false;
  // Names the TLS certificate holds; empty means localhost and 127.0.0.1.
  std::vector<std::string> certNames;
  // Extra command-line arguments.
  std::vector<std::string> args;
  // Another script beside relay.py that speaks to its driver the same way
  // (fault_proxy.py); relay.py when empty.
  std::string script;
};

class Relay {
 public:
  // Starts the relay and waits for it to listen. Fails when python3 or its
  // websockets package is missing.
  static base::Result<std::unique_ptr<Relay>> start(
      const Options& options = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // The test CA's certificate file (TLS only).
  const std::string& caFile() const { return ca_; }
  // "ws://127.0.0.1:PORT/device", or wss://HOST:PORT/device with TLS.
  std::string url(std::string_view host = "127.0.0.1",
                  std::string_view path = "/device") const;

  // Sends one command line and waits for its ack. Fails when the relay
  // reports an error or does not answer within `within`.
  base::Status command(const std::string& line,
                       std::chrono::milliseconds within = 10s);

  // Takes the first event of this kind not taken yet, waiting for it up to
  // `within`.
  std::optional<json::Value> next(std::string_view kind,
                                  std::chrono::milliseconds within = 10s);

 private:
  Relay() = default;
  void readEvents();

  int pid_ = -1;
  int in_ = -1;   // the relay's standard input
  int out_ = -1;  // the relay's standard output
  int port_ = 0;
  std::string ca_;
  bool tls_ = false;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<json::Value> events_;  // guarded by mu_
  bool ended_ = false;              // guarded by mu_: the output closed
  std::mutex commandMu_;            // one command at a time
};

// Members of an event; empty, 0 or null when absent or of another kind.
const json::Value& member(const json::Value& event, std::string_view key);
std::string text(const json::Value& event, std::string_view key);
int64_t number(const json::Value& event, std::string_view key);
// The value of a handshake header (name in any case); nullopt when absent.
std::optional<std::string> header(const json::Value& handshake,
                                  std::string_view name);

}  // namespace testrelay
