// The rules behind ProxyFunc, open to the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlex::netproxy::detail {

std::optional<std::string> resolveProxyConfig(std::string_view address, std::string_view server,
                                              std::string_view bypass);
std::optional<std::string> parseProxyEndpoint(std::string_view entry, std::string_view scheme);
bool matchesBypass(std::string_view host, std::string_view host_port, std::string_view bypass);
bool isLoopbackHost(std::string_view host);

struct systemProxy {
  std::string server;
  std::string bypass;
  bool on = false;
};
systemProxy readSystemProxy();

// Shell-style match of the whole name: "*" any run, "?" one character,
// "[a-z]" / "[^a-z]" a class, "\" escapes; a malformed pattern matches nothing.
bool globMatch(std::string_view pattern, std::string_view name);

}  // namespace quorlex::netproxy::detail
