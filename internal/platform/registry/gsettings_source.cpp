// GSettings org.gnome.system.proxy presented as the Internet Settings key.
#include <gio/gio.h>

#include <memory>

#include "internal/base/text.h"
#include "internal/platform/registry/registry.h"

namespace quorlex::platform::registry {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

// GObject references are counted, so the deleter drops one reference rather than freeing the
// object.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

std::string GetString(GSettings* s, const char* key) {
  // The getter returns a newly allocated string that the caller owns, hence the copy and the
  // g_free.
  gchar* v = g_settings_get_string(s, key);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

// "host:port", or empty when the host or the port is not set.
std::string Endpoint(GSettings* parent, const char* child, bool with_auth) {
  Settings s(g_settings_get_child(parent, child));
  if (!s) return "";
  std::string host = base::TrimSpace(GetString(s.get(), "host"));
  int port = g_settings_get_int(s.get(), "port");
  if (host.empty() || port <= 0) return "";
  std::string auth;
  // Credentials are read for http alone: the https and socks children have no such keys, and GLib
  // aborts on a key its schema lacks.
  if (with_auth && g_settings_get_boolean(s.get(), "use-authentication")) {
    auto escape = [](const std::string& text) {
      gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
      std::string out = e ? e : "";
      g_free(e);
      return out;
    };
    std::string user = GetString(s.get(), "authentication-user");
    // Escaping keeps separators inside the credentials from splitting the endpoint: user "a@b"
    // with password "c:d" becomes "a%40b:c%3Ad@".
    if (!user.empty()) auth = escape(user) + ":" + escape(GetString(s.get(), "authentication-password")) + "@";
  }
  // A bare IPv6 host needs brackets to keep its colons apart from the port: "::1" with port 8080
  // gives "[::1]:8080".
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return auth + host + ":" + std::to_string(port);
}

class GSettingsProxySource : public Source {
 public:
  std::optional<KeyValues> ReadKey(std::string_view path) override {
    if (path != kInternetSettings) return std::nullopt;
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return std::nullopt;
    // The lookup returns a reference of its own. It serves only as an existence check and is
    // released before the settings are opened by name.
    GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, kSchema, TRUE);
    if (!schema) return std::nullopt;  // g_settings_new would abort on a missing schema
    g_settings_schema_unref(schema);
    Settings proxy(g_settings_new(kSchema));
    if (!proxy) return std::nullopt;

    KeyValues values;
    // The server and override values below are filled in whatever the mode is, so a reader has to
    // check ProxyEnable first.
    values["ProxyEnable"] = DwordValue(GetString(proxy.get(), "mode") == "manual" ? 1 : 0);

    std::string http = Endpoint(proxy.get(), "http", true);
    std::string server;
    if (!http.empty() && g_settings_get_boolean(proxy.get(), "use-same-proxy")) {
      server = http;
    } else {
      // An endpoint that is not set leaves no entry: http "p:80" and https "q:443" without socks
      // give "http=p:80;https=q:443".
      std::vector<std::string> entries;
      if (!http.empty()) entries.push_back("http=" + http);
      if (auto e = Endpoint(proxy.get(), "https", false); !e.empty()) entries.push_back("https=" + e);
      if (auto e = Endpoint(proxy.get(), "socks", false); !e.empty()) entries.push_back("socks=" + e);
      server = base::Join(entries, ";");
    }
    if (!server.empty()) values["ProxyServer"] = StringValue(server);

    gchar** ignore = g_settings_get_strv(proxy.get(), "ignore-hosts");
    std::vector<std::string> hosts;
    // The array ends with a null pointer; the strings are copied before g_strfreev releases them.
    for (gchar** h = ignore; h && *h; ++h) hosts.emplace_back(*h);
    g_strfreev(ignore);
    if (!hosts.empty()) values["ProxyOverride"] = StringValue(base::Join(hosts, ";"));
    return values;
  }
};

}  // namespace

std::shared_ptr<Source> GSettingsSource() {
  static const std::shared_ptr<Source> source = std::make_shared<GSettingsProxySource>();
  return source;
}

}  // namespace quorlex::platform::registry
