/*
 * Checks how a service address typed by a user becomes the chat and model-list URLs, and which
 * hosts count as local. One table feeds the same input to Endpoint, ModelsEndpoint and
 * IsLocalEndpoint, so the three can't drift apart. A second table tests the loopback rule on bare
 * hosts.
 */
#include <gtest/gtest.h>

#include "internal/translate/detail/url.h"
#include "internal/translate/endpoint.h"

namespace quorlex::translate {
namespace {

struct URLCase {
  const char* base;
  // A row that expects failure holds the error text in place of the URL, so one column serves both
  // outcomes.
  const char* chat;    // Endpoint, or the error text
  const char* models;  // ModelsEndpoint, or the error text
  bool local;
};

TEST(Endpoint, Table) {
  // A missing scheme becomes HTTPS, even for loopback, while plain HTTP is accepted for loopback
  // hosts only. The scheme is lowercased, the host keeps its case, a fragment is dropped and a
  // query stays behind the new path. A trailing chat path is not doubled. A path ending in /models
  // is kept for the model list but extended for chat. Addresses that are refused are never local.
  const URLCase cases[] = {
      {"127.0.0.1:8080/v1", "https://127.0.0.1:8080/v1/chat/completions", "https://127.0.0.1:8080/v1/models", true},
      {"http://localhost:11434/v1/", "http://localhost:11434/v1/chat/completions", "http://localhost:11434/v1/models",
       true},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions",
       "https://api.example.com/v1/models", false},
      {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions",
       "https://api.example.com/v1/models", false},
      {"https://api.example.com/models", "https://api.example.com/models/chat/completions",
       "https://api.example.com/models", false},
      {"http://[::1]:1234", "http://[::1]:1234/chat/completions", "http://[::1]:1234/models", true},
      {"http://[::ffff:127.0.0.1]/v1", "http://[::ffff:127.0.0.1]/v1/chat/completions",
       "http://[::ffff:127.0.0.1]/v1/models", true},
      {"http://127.3.4.5:9/", "http://127.3.4.5:9/chat/completions", "http://127.3.4.5:9/models", true},
      {"  HTTPS://Api.Example.com/v1#frag  ", "https://Api.Example.com/v1/chat/completions",
       "https://Api.Example.com/v1/models", false},
      {"https://api.example.com/v1?api-version=2", "https://api.example.com/v1/chat/completions?api-version=2",
       "https://api.example.com/v1/models?api-version=2", false},
      {"https://api.example.com/my models", "服务地址无效：https://api.example.com/my models",
       "服务地址无效：https://api.example.com/my models", false},
      {"https://user:pw@api.example.com", "https://user:pw@api.example.com/chat/completions",
       "https://user:pw@api.example.com/models", false},
      {"", "服务地址为空", "服务地址为空", false},
      {" \t ", "服务地址为空", "服务地址为空", false},
      {"https://", "服务地址无效：https://", "服务地址无效：https://", false},
      {"https://:8080/v1", "服务地址无效：https://:8080/v1", "服务地址无效：https://:8080/v1", false},
      {"exa mple.com", "服务地址无效：https://exa mple.com", "服务地址无效：https://exa mple.com", false},
      {"https://host:abc/v1", "服务地址无效：https://host:abc/v1", "服务地址无效：https://host:abc/v1", false},
      {"http://example.com/v1", "远程服务必须使用 HTTPS：http://example.com/v1",
       "远程服务必须使用 HTTPS：http://example.com/v1", false},
      {"http://LOCALHOST:8080", "远程服务必须使用 HTTPS：http://LOCALHOST:8080",
       "远程服务必须使用 HTTPS：http://LOCALHOST:8080", false},
      {"http://127.0.0.1.example.com", "远程服务必须使用 HTTPS：http://127.0.0.1.example.com",
       "远程服务必须使用 HTTPS：http://127.0.0.1.example.com", false},
      {"ftp://localhost/x", "不支持的服务协议：ftp", "不支持的服务协议：ftp", false},
      {"WS://localhost/x", "不支持的服务协议：ws", "不支持的服务协议：ws", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto chat = Endpoint(c.base);
    // Puts the URL or the error message into one string, to match the layout of the table.
    EXPECT_EQ(chat ? *chat : chat.error().message(), c.chat);
    auto models = ModelsEndpoint(c.base);
    EXPECT_EQ(models ? *models : models.error().message(), c.models);
    EXPECT_EQ(IsLocalEndpoint(c.base), c.local);
  }
}

TEST(IsLoopback, Hosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  // The whole 127 block counts, also when written as an IPv4-mapped IPv6 address. The name must be
  // exactly "localhost": capitals or a final dot fail, and so does a number with a leading zero.
  const Case cases[] = {
      {"localhost", true},  {"127.0.0.1", true},       {"127.255.0.9", true}, {"::1", true},
      {"::ffff:127.0.0.2", true}, {"LOCALHOST", false}, {"localhost.", false}, {"128.0.0.1", false},
      {"0127.0.0.1", false}, {"::2", false},           {"example.com", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Takes the host alone, so IPv6 addresses appear here without the brackets they need in a URL.
    EXPECT_EQ(detail::isLoopback(c.host), c.loopback);
  }
}

}  // namespace
}  // namespace quorlex::translate
