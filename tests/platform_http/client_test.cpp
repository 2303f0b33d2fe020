#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/lines.h"
#include "internal/base/text.h"
#include "internal/platform/http/http.h"
#include "tests/peers/proxy/proxy_peer.h"
#include "tests/peers/tcp/tcp_server.h"
#include "tests/platform_http/test_server.h"

namespace quorlex::platform::http {
namespace {

using namespace std::chrono_literals;
using peers::HttpHead;
using peers::TcpServer;
using testing::LoopbackServer;

// A raw server that keeps the head and body of each request and answers
// with a fixed reply.
class RecordingServer {
 public:
  explicit RecordingServer(std::string reply)
      : reply_(std::move(reply)), server_([this](int fd) { Serve(fd); }) {}
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  struct Got {
    std::string head;
    HttpHead parsed;
    std::string body;
  };
  Got Last() {
    std::lock_guard lock(mu_);
    return got_.empty() ? Got{} : got_.back();
  }

 private:
  void Serve(int fd) {
    std::string head, rest;
    if (!peers::ReadHead(fd, &head, &rest)) return;
    Got g{head, {}, rest};
    peers::ParseHead(head, &g.parsed);
    size_t want = std::strtoul(g.parsed.Get("Content-Length").c_str(), nullptr, 10);
    char buf[65536];
    while (g.body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      g.body.append(buf, n);
    }
    {
      std::lock_guard lock(mu_);
      got_.push_back(g);
    }
    peers::WriteAll(fd, reply_);
  }
  std::string reply_;
  std::mutex mu_;
  std::vector<Got> got_;
  TcpServer server_;
};

const char kOK[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A server that answers nothing (or only the head and some bytes) until the
// test ends, and tells when a request came and when its connection closed.
class HangingServer {
 public:
  explicit HangingServer(std::string partial_reply = "")
      : partial_(std::move(partial_reply)), server_([this](int fd) { Serve(fd); }) {}
  ~HangingServer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    server_.Stop();
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  bool WaitRequest(std::chrono::milliseconds d = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return requests_ > 0; });
  }
  bool WaitClosed(std::chrono::milliseconds d = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return closed_ > 0; });
  }
  int Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve(int fd) {
    std::string head, rest;
    if (!peers::ReadHead(fd, &head, &rest)) return;
    if (!partial_.empty()) peers::WriteAll(fd, partial_);
    {
      std::lock_guard lock(mu_);
      ++requests_;
    }
    cv_.notify_all();
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    {
      std::lock_guard lock(mu_);
      ++closed_;
    }
    cv_.notify_all();
  }
  std::string partial_;
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0, closed_ = 0;
  bool stop_ = false;
  TcpServer server_;
};

std::shared_ptr<const Transport> Direct() { return std::make_shared<Transport>(); }

TEST(Client, SendsOnlyTheCallersHeadersInTheirOrder) {
  RecordingServer server(kOK);
  Client client{Direct()};
  auto resp = client.Do(base::Context(), Request{.URL = server.URL("/get"),
                                                 .Header = {{"User-Agent", "Quorlex/0.1"}, {"X-B", "2"}, {"X-A", "1"}}});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(resp->Status, "200 OK");
  EXPECT_EQ(resp->Get("content-length"), "2");
  auto body = resp->ReadAll(1024);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "ok");

  auto got = server.Last();
  EXPECT_EQ(got.parsed.method, "GET");
  EXPECT_EQ(got.parsed.target, "/get");
  EXPECT_EQ(got.parsed.Get("User-Agent"), "Quorlex/0.1");
  EXPECT_LT(got.head.find("X-B: 2"), got.head.find("X-A: 1"));
  for (const char* absent : {"Accept", "Expect", "Content-Type", "Accept-Encoding", "Proxy-Connection"}) {
    EXPECT_EQ(got.parsed.Get(absent), "") << absent;
  }
}

TEST(Client, PostsABodyWithOnlyTheGivenContentType) {
  RecordingServer server(kOK);
  const std::string payload(300000, 'j');
  for (auto header : std::vector<Headers>{{{"Content-Type", "application/json"}}, {}}) {
    auto resp = Client{Direct()}.Do(base::Context(),
                                    Request{.Method = "POST", .URL = server.URL("/p"), .Header = header, .Body = payload});
    ASSERT_TRUE(resp) << resp.error().message();
    auto got = server.Last();
    EXPECT_EQ(got.parsed.method, "POST");
    EXPECT_EQ(got.parsed.Get("Content-Type"), header.empty() ? "" : "application/json");
    EXPECT_EQ(got.parsed.Get("Expect"), "");
    EXPECT_EQ(got.body, payload);
  }
}

TEST(Client, MultipartSendsTheFilePartThenTheFieldsInOrder) {
  RecordingServer server(kOK);
  MultipartForm form;
  std::string wav("RIFF\0\0\0\0WAVE", 12);
  form.AddFile("file", "segment.wav", wav, "audio/wav").AddField("response_format", "json").AddField("language", "中文");
  auto resp = Client{Direct()}.Do(base::Context(), Request{.Method = "POST", .URL = server.URL("/inference"),
                                                           .Header = {{"Content-Type", "text/plain"}}, .Form = form});
  ASSERT_TRUE(resp) << resp.error().message();
  auto got = server.Last();
  std::string type = got.parsed.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  std::string boundary = "--" + type.substr(type.find('=') + 1);
  const std::string& b = got.body;
  size_t file = b.find("Content-Disposition: form-data; name=\"file\"; filename=\"segment.wav\"");
  size_t fmt = b.find("Content-Disposition: form-data; name=\"response_format\"");
  size_t lang = b.find("Content-Disposition: form-data; name=\"language\"");
  ASSERT_NE(file, std::string::npos) << b;
  EXPECT_LT(file, fmt);
  EXPECT_LT(fmt, lang);
  EXPECT_NE(b.find("Content-Type: audio/wav\r\n\r\n" + wav + "\r\n" + boundary), std::string::npos);
  EXPECT_NE(b.find("\r\n\r\njson\r\n"), std::string::npos);
  EXPECT_NE(b.find("\r\n\r\n中文\r\n"), std::string::npos);
  EXPECT_TRUE(b.ends_with(boundary + "--\r\n"));
}

TEST(Client, StatusTextComesFromTheLineOrTheTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 418 I'm a teapot\r\n", "418 I'm a teapot"},
      {"HTTP/1.1 404\r\n", "404 Not Found"},
      {"HTTP/1.0 503 Service Unavailable\r\n", "503 Service Unavailable"},
      {"HTTP/1.1 599\r\n", "599"},
  };
  for (const auto& [line, want] : cases) {
    RecordingServer server(line + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = server.URL("/")});
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->Status, want);
  }
}

TEST(Client, SkipsInterimAnswersAndFoldsNothingIntoTheResponse) {
  RecordingServer server(
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-One: a\r\nX-Two:  b  \r\nContent-Length: 3\r\n"
      "Connection: close\r\n\r\nnew");
  auto resp = Client{Direct()}.Do(base::Context(), Request{.Method = "PUT", .URL = server.URL("/"), .Body = "x"});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->StatusCode, 201);
  EXPECT_EQ(resp->Get("x-two"), "b");
  EXPECT_EQ(resp->Header.front(), (Header{"X-One", "a"}));
  EXPECT_EQ(*resp->ReadAll(100), "new");
}

TEST(Client, BodyStreamsBeforeTheServerHasFinished) {
  LoopbackServer server;
  std::promise<void> first_read;
  auto first_read_done = first_read.get_future();
  std::atomic<bool> second_sent{false};
  server.http().Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      std::string one = "data: one\n\n";
      sink.write(one.data(), one.size());
      first_read_done.wait_for(10s);
      second_sent = true;
      std::string two = "data: two\r\n\r\n: comment\ndata: three\n\n";
      sink.write(two.data(), two.size());
      sink.done();
      return true;
    });
  });
  server.Start();
  auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = server.URL("/events")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->Get("Content-Type"), "text/event-stream");
  base::LineReader lines(*resp, 1 << 20);
  auto l1 = lines.ReadLine();
  ASSERT_TRUE(l1 && *l1);
  EXPECT_EQ(**l1, "data: one");
  EXPECT_FALSE(second_sent.load()) << "the first line only came with the rest";
  first_read.set_value();
  std::vector<std::string> rest;
  for (;;) {
    auto l = lines.ReadLine();
    ASSERT_TRUE(l) << l.error().message();
    if (!*l) break;
    rest.push_back(**l);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"", "data: two", "", ": comment", "data: three", ""}));
}

TEST(Client, SlowReaderGetsEveryByteOfALargeBody) {
  LoopbackServer server;
  const size_t size = 24u << 20;
  server.http().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream", [](size_t off, size_t len, httplib::DataSink& sink) {
      std::string chunk(std::min<size_t>(len, 1 << 16), '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((off + i) * 31 % 251);
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.Start();
  auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = server.URL("/big")});
  ASSERT_TRUE(resp) << resp.error().message();
  std::this_thread::sleep_for(300ms);  // let the transfer hit the backlog limit and pause
  std::vector<char> buf(100000);
  size_t total = 0;
  bool intact = true;
  for (;;) {
    auto n = resp->Read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    for (size_t i = 0; i < *n && intact; ++i) intact = buf[i] == static_cast<char>((total + i) * 31 % 251);
    total += *n;
  }
  EXPECT_EQ(total, size);
  EXPECT_TRUE(intact);
}

TEST(Client, CancelEndsAWaitForTheHeadersAtOnce) {
  HangingServer server;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread canceller([&, cancel = cancel] {
    server.WaitRequest();
    cancel();
  });
  auto start = base::Now();
  auto resp = Client{Direct()}.Do(ctx, Request{.URL = server.URL("/hang")});
  auto took = base::Now() - start;
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::IsCancelled(resp.error()));
  EXPECT_EQ(resp.error().message(), "Get \"" + server.URL("/hang") + "\": context canceled");
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(server.WaitClosed()) << "the connection stayed open";
}

TEST(Client, CancelEndsABlockedBodyRead) {
  HangingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst");
  auto [ctx, cancel] = base::WithCancel(base::Context());
  auto resp = Client{Direct()}.Do(ctx, Request{.URL = server.URL("/slow")});
  ASSERT_TRUE(resp) << resp.error().message();
  char buf[64];
  auto n = resp->Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "first");
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto more = resp->Read(buf, sizeof buf);
  canceller.join();
  ASSERT_FALSE(more);
  EXPECT_TRUE(base::IsCancelled(more.error()));
  EXPECT_TRUE(server.WaitClosed());
}

TEST(Client, AnEndedContextSendsNothing) {
  HangingServer server;
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  auto resp = Client{Direct()}.Do(ctx, Request{.URL = server.URL("/never")});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::IsCancelled(resp.error()));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Requests(), 0);
}

TEST(Client, TimeoutsAreNotCancellations) {
  HangingServer server;
  auto overall = Client{Direct(), 200ms}.Do(base::Context(), Request{.URL = server.URL("/a")});
  ASSERT_FALSE(overall);
  EXPECT_TRUE(base::Is(overall.error(), base::kDeadlineExceeded)) << overall.error().message();
  EXPECT_FALSE(base::IsCancelled(overall.error()));

  auto t = std::make_shared<Transport>();
  t->ResponseHeaderTimeout = 200ms;
  auto headers = Client{t}.Do(base::Context(), Request{.URL = server.URL("/b")});
  ASSERT_FALSE(headers);
  EXPECT_TRUE(base::Is(headers.error(), kResponseHeaderTimeout)) << headers.error().message();
  EXPECT_FALSE(base::IsCancelled(headers.error()));
  EXPECT_FALSE(base::Is(headers.error(), base::kDeadlineExceeded));
}

TEST(Client, OverallTimeoutAlsoCoversTheBody) {
  HangingServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
  auto resp = Client{Direct(), 300ms}.Do(base::Context(), Request{.URL = server.URL("/")});
  ASSERT_TRUE(resp) << resp.error().message();
  auto body = resp->ReadAll(100);
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), base::kDeadlineExceeded));
}

TEST(Client, CloseStopsTheTransferAndLaterReadsFail) {
  HangingServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nxyz");
  auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = server.URL("/")});
  ASSERT_TRUE(resp);
  resp->Close();
  EXPECT_TRUE(server.WaitClosed());
  char c;
  auto n = resp->Read(&c, 1);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), kBodyClosed));
}

TEST(Client, TransportFailuresNameTheRequest) {
  // A port nothing listens on: bind one, then let it go.
  int port;
  {
    TcpServer s([](int) {});
    port = s.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto resp = Client{Direct()}.Do(base::Context(), Request{.Method = "POST", .URL = url});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().message().starts_with("Post \"" + url + "\": ")) << resp.error().message();
  EXPECT_FALSE(base::IsCancelled(resp.error()));
  EXPECT_NE(base::As<CurlDetail>(resp.error()), nullptr);

  const std::pair<Request, std::string> refused[] = {
      {Request{.URL = "ftp://127.0.0.1/x"}, "unsupported protocol scheme \"ftp\""},
      {Request{.URL = "http://127.0.0.1:1/", .Header = {{"X-Key", "a\r\nInjected: 1"}}},
       "invalid header field value for \"X-Key\""},
      {Request{.URL = "http://127.0.0.1:1/", .Header = {{"Bad Name", "v"}}}, "invalid header field name"},
      {Request{.Method = "G ET", .URL = "http://127.0.0.1:1/"}, "invalid method"},
      {Request{.URL = "not a url"}, "parse"},
  };
  for (const auto& [req, text] : refused) {
    auto r = Client{Direct()}.Do(base::Context(), req);
    ASSERT_FALSE(r) << req.URL;
    EXPECT_TRUE(base::Contains(r.error().message(), text)) << r.error().message();
    EXPECT_FALSE(base::Contains(r.error().message(), "Injected"));
  }
}

TEST(Client, FollowsRedirectsTheWayBrowsersDo) {
  LoopbackServer server;
  server.http().Get("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " auth=" + req.get_header_value("Authorization") +
                        " keep=" + req.get_header_value("X-Keep") + " type=" + req.get_header_value("Content-Type"),
                    "text/plain");
  });
  server.http().Post("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " body=" + req.body, "text/plain");
  });
  for (int code : {301, 302, 303, 307, 308}) {
    auto handler = [code, &server](const httplib::Request& req, httplib::Response& res) {
      std::string host = req.get_param_value("host");
      res.status = code;
      res.set_header("Location", host.empty() ? "/final" : "http://" + host + ":" + std::to_string(server.port()) + "/final");
    };
    server.http().Get("/r" + std::to_string(code), handler);
    server.http().Post("/r" + std::to_string(code), handler);
  }
  server.http().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.Start();

  struct Case {
    std::string method, path;
    std::string want;
  };
  const Case cases[] = {
      {"GET", "/r302", "GET auth=Bearer k keep=1 type=text/plain"},
      {"GET", "/r302?host=localhost", "GET auth= keep=1 type=text/plain"},
      {"GET", "/r301", "GET auth=Bearer k keep=1 type=text/plain"},
      {"POST", "/r302", "GET auth=Bearer k keep=1 type="},
      {"POST", "/r303", "GET auth=Bearer k keep=1 type="},
      {"POST", "/r307", "POST body=payload"},
      {"POST", "/r308", "POST body=payload"},
  };
  for (const auto& c : cases) {
    Request req{.Method = c.method, .URL = server.URL(c.path),
                .Header = {{"Authorization", "Bearer k"}, {"X-Keep", "1"}, {"Content-Type", "text/plain"}}};
    if (c.method == "POST") req.Body = "payload";
    auto resp = Client{Direct()}.Do(base::Context(), req);
    ASSERT_TRUE(resp) << c.path << ": " << resp.error().message();
    EXPECT_EQ(resp->StatusCode, 200) << c.path;
    EXPECT_TRUE(resp->URL.ends_with("/final")) << resp->URL;
    EXPECT_EQ(*resp->ReadAll(1000), c.want) << c.method << " " << c.path;
  }

  auto loop = Client{Direct()}.Do(base::Context(), Request{.URL = server.URL("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_TRUE(base::Is(loop.error(), kTooManyRedirects));
}

TEST(Client, ConcurrentRequestsFromManyThreads) {
  // Our own server: each connection answers with the number in its path.
  TcpServer server([](int fd) {
    std::string head, rest;
    HttpHead h;
    if (!peers::ReadHead(fd, &head, &rest) || !peers::ParseHead(head, &h)) return;
    std::string body = "n=" + h.target.substr(h.target.rfind('/') + 1);
    peers::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body);
  });
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/n/";
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(t * 100 + i);
        auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = base + n});
        if (resp && resp->StatusCode == 200 && resp->ReadAll(100).value_or("") == "n=" + n) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

// --- proxies

TEST(ClientProxy, PlainHTTPGoesInAbsoluteFormWithBasicAuth) {
  LoopbackServer origin;
  origin.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("via", "text/plain"); });
  origin.Start();
  peers::ProxyPeer proxy;
  proxy.RequireAuth("u", "p@ss");
  std::string with_auth = "http://u:p%40ss@127.0.0.1:" + std::to_string(proxy.port());

  for (const auto& [proxy_url, want_status] :
       std::vector<std::pair<std::string, int>>{{with_auth, 200}, {proxy.URL(), 407}}) {
    auto t = std::make_shared<Transport>();
    t->Proxy = [url = proxy_url](const Request&) -> base::Result<std::optional<std::string>> { return url; };
    auto resp = Client{t}.Do(base::Context(), Request{.URL = origin.URL("/x")});
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->StatusCode, want_status);
    if (want_status == 200) EXPECT_EQ(*resp->ReadAll(10), "via");
  }
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, origin.URL("/x"));
  EXPECT_EQ(seen[0].proxy_authorization, "Basic dTpwQHNz");
  EXPECT_FALSE(seen[0].refused);
  EXPECT_TRUE(seen[1].refused);
}

TEST(ClientProxy, HTTPSGoesThroughCONNECT) {
  TcpServer origin([](int) {});  // no TLS: the handshake fails, but only after the tunnel
  peers::ProxyPeer proxy;
  auto t = std::make_shared<Transport>();
  t->Proxy = [&](const Request&) -> base::Result<std::optional<std::string>> { return proxy.URL(); };
  std::string url = "https://127.0.0.1:" + std::to_string(origin.port()) + "/secure";
  auto resp = Client{t}.Do(base::Context(), Request{.URL = url});
  EXPECT_FALSE(resp);
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, url.substr(8, url.find('/', 8) - 8));
}

TEST(ClientProxy, TheHookAloneDecidesNotTheEnvironment) {
  LoopbackServer origin;
  origin.http().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  origin.Start();
  testing::ScopedEnv env(testing::EnvVars{{"http_proxy", "http://127.0.0.1:1"}, {"HTTP_PROXY", "http://127.0.0.1:1"},
                          {"all_proxy", "http://127.0.0.1:1"}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
  auto resp = Client{Direct()}.Do(base::Context(), Request{.URL = origin.URL("/x")});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(*resp->ReadAll(10), "direct");

  // The standard transport reads the environment, and never for loopback.
  auto std_resp = Client{StandardTransport()}.Do(base::Context(), Request{.URL = origin.URL("/x")});
  ASSERT_TRUE(std_resp) << std_resp.error().message();

  auto t = std::make_shared<Transport>();
  t->Proxy = [](const Request&) -> base::Result<std::optional<std::string>> { return base::Fail("no proxy today"); };
  auto failed = Client{t}.Do(base::Context(), Request{.URL = origin.URL("/x")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Get \"" + origin.URL("/x") + "\": no proxy today");
}

TEST(ClientProxy, EveryRedirectHopAsksTheHookAgain) {
  LoopbackServer origin;
  origin.http().Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/end"); });
  origin.http().Get("/end", [](const httplib::Request&, httplib::Response& res) { res.set_content("end", "text/plain"); });
  origin.Start();
  std::mutex mu;
  std::vector<std::string> asked;
  auto t = std::make_shared<Transport>();
  t->Proxy = [&](const Request& r) -> base::Result<std::optional<std::string>> {
    std::lock_guard lock(mu);
    asked.push_back(r.URL);
    return std::optional<std::string>();
  };
  auto resp = Client{t}.Do(base::Context(), Request{.URL = origin.URL("/start")});
  ASSERT_TRUE(resp);
  EXPECT_EQ(asked, (std::vector<std::string>{origin.URL("/start"), origin.URL("/end")}));
}

}  // namespace
}  // namespace quorlex::platform::http
