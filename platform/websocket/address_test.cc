#include "platform/websocket/address.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WebSocketAddress, SchemesPortsHostsAndTargets) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* hostHeader;
    const char* target;
  };
  const Case cases[] = {
      {"wss://relay.example/device", true, "relay.example", "443",
       "relay.example", "/device"},
      {"ws://127.0.0.1:8765/device", false, "127.0.0.1", "8765",
       "127.0.0.1:8765", "/device"},
      {"https://relay.example:8443/device?v=1#frag", true, "relay.example",
       "8443", "relay.example:8443", "/device?v=1"},
      {"HTTP://Relay.Example", false, "Relay.Example", "80", "Relay.Example",
       "/"},
      {"ws://h?x=1", false, "h", "80", "h", "/?x=1"},
      {"wss://[::1]:9000/device", true, "::1", "9000", "[::1]:9000", "/device"},
      {"ws://[fe80::1]/", false, "fe80::1", "80", "[fe80::1]", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = parseWebSocketAddress(c.url);
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a.value().tls, c.tls);
    EXPECT_EQ(a.value().host, c.host);
    EXPECT_EQ(a.value().port, c.port);
    EXPECT_EQ(a.value().hostHeader, c.hostHeader);
    EXPECT_EQ(a.value().target, c.target);
  }
}

TEST(WebSocketAddress, RefusesWhatCannotBeDialled) {
  const char* bad[] = {
      "ftp://relay.example/device",
      "relay.example/device",
      "",
      "ws:///device",
      "ws://:80/device",
      "ws://h:0/",
      "ws://h:65536/",
      "ws://h:8x/",
      "ws://h:/",
      "ws://user:pw@h/",
      "ws://::1/",
      "ws://[::1/",
      "ws://[::1]x/",
      "ws://h/a b",
      "ws://a b/",
  };
  for (const char* url : bad) {
    auto a = parseWebSocketAddress(url);
    EXPECT_FALSE(a.ok()) << url;
  }
  auto ftp = parseWebSocketAddress("ftp://relay.example/device");
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error().message, "websocket: unsupported scheme \"ftp\"");
}

}  // namespace
}  // namespace platform
