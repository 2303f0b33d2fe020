#include "tests/peers/chat/fake_chat_service.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace quorlex::peers {
namespace {

using nlohmann::ordered_json;

// The casts matter because tolower is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Wraps one choice in the fields that surround it in each chunk. Id and creation time are fixed,
// so the same content gives the same bytes on each run.
ordered_json chunkFrame(ordered_json choice) {
  return ordered_json{{"choices", ordered_json::array({std::move(choice)})},
                      {"created", 1700000000},
                      {"id", "chatcmpl-fake"},
                      {"model", "local"},
                      {"system_fingerprint", "b0-fake"},
                      {"object", "chat.completion.chunk"}};
}

// The blank line at the end is what completes a server-sent event; without it a client would keep
// waiting for more.
std::string event(const ordered_json& j) { return "data: " + j.dump() + "\n\n"; }

// Opens a stream with the role and a null content, so clients have to cope with a first delta that
// holds no text.
std::string roleEvent() {
  return event(chunkFrame({{"finish_reason", nullptr},
                           {"index", 0},
                           {"delta", {{"role", "assistant"}, {"content", nullptr}}}}));
}

std::string finishEvent() {
  ordered_json j = chunkFrame({{"finish_reason", "stop"}, {"index", 0}, {"delta", ordered_json::object()}});
  // The timings sit beside the choices, not inside them, and appear in this last chunk only.
  j["timings"] = {{"prompt_n", 1}, {"predicted_n", 1}};
  return event(j);
}

}  // namespace

// Header names are compared without case; no value means the header was not sent, which differs
// from an empty one.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

std::string ChunkEvent(const std::string& content) {
  return event(chunkFrame({{"finish_reason", nullptr}, {"index", 0}, {"delta", {{"content", content}}}}));
}

// The order is role, pieces, finish, end marker, so two pieces give five events and no pieces
// still give three. StreamErrorReply and StreamCutReply count on this layout when they trim the
// list.
Reply StreamReply(const std::vector<std::string>& pieces, Millis eventDelay) {
  Reply r;
  r.ContentType = "text/event-stream";
  r.EventDelay = eventDelay;
  r.Events.push_back(roleEvent());
  for (const auto& p : pieces) r.Events.push_back(ChunkEvent(p));
  r.Events.push_back(finishEvent());
  r.Events.push_back("data: [DONE]\n\n");
  return r;
}

Reply WholeReply(const std::string& content) {
  ordered_json j = {{"choices", ordered_json::array({{{"finish_reason", "stop"},
                                                       {"index", 0},
                                                       {"message", {{"role", "assistant"}, {"content", content}}}}})},
                    {"created", 1700000000},
                    {"model", "local"},
                    {"object", "chat.completion"},
                    {"id", "chatcmpl-fake"}};
  return RawReply(200, "application/json; charset=utf-8", j.dump());
}

// The status goes into the HTTP response and into the error's code field, so the two agree.
Reply ErrorReply(int status, const std::string& message) {
  ordered_json j = {{"error", {{"code", status}, {"message", message}, {"type", "invalid_request_error"}}}};
  return RawReply(status, "application/json; charset=utf-8", j.dump());
}

// Events stays empty, and that is how the sender knows to write Body in one go.
Reply RawReply(int status, std::string contentType, std::string body) {
  Reply r;
  r.Status = status;
  r.ContentType = std::move(contentType);
  r.Body = std::move(body);
  return r;
}

Reply StreamErrorReply(const std::vector<std::string>& pieces, const std::string& message) {
  Reply r = StreamReply(pieces);
  // Keeps the role event and the pieces and drops the finish and end marker: with two pieces, five
  // events shrink to three. The error then ends the stream in their place.
  r.Events.resize(1 + pieces.size());
  r.Events.push_back(event({{"error", {{"code", 500}, {"message", message}, {"type", "server_error"}}}}));
  return r;
}

Reply StreamCutReply(const std::vector<std::string>& pieces) {
  Reply r = StreamReply(pieces);
  r.Events.resize(1 + pieces.size());
  // Stops in the middle of the JSON and without the closing blank line, so the client never gets
  // this as a complete event.
  r.Events.push_back("data: {\"choices\":[{\"delta\":{\"cont");
  r.CutAfterEvents = true;
  return r;
}

// State common to the test's thread and the server's handlers, which each hold a reference to it.
// Once the server is running, the fields are read and written only under mu.
struct FakeChatService::Shared {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::deque<Reply> queue;
  std::optional<Reply> fallback;
  std::function<Reply(const RecordedRequest&)> handler;
  Reply models = RawReply(200, "application/json",
                          R"({"object":"list","data":[{"id":"local-model","object":"model","owned_by":"llamacpp"}]})");
  std::vector<RecordedRequest> requests;
  std::vector<SteadyTime> eventTimes;
  int aborted = 0;
  bool loading = false;

  // Sleeps unless the server stops; false when stopping.
  bool sleep(Millis d) {
    std::unique_lock lk(mu);
    // wait_for returns the value of the condition, so true means stopping and is negated. The lock
    // is released during the wait, so other requests can go on meanwhile.
    return !cv.wait_for(lk, d, [&] { return stopping; });
  }
};

namespace {

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.Method = req.method;
  // The target includes the query string; the bare path serves only when there is none.
  r.Path = req.target.empty() ? req.path : req.target;
  for (const auto& [k, v] : req.headers) r.Headers.emplace(k, v);
  r.Body = req.body;
  return r;
}

// Route patterns are regular expressions; the base is taken literally.
std::string regexLiteral(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Puts a backslash before characters special to a regular expression, so /v1.0 becomes /v1\.0
    // and its dot no longer matches any character.
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool wantsStream(const std::string& body) {
  // Parsing without exceptions yields a discarded value for bad JSON. That is not an object, so
  // such a body simply counts as not asking for a stream.
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_object() && j.value("stream", false) == true;
}

}  // namespace

FakeChatService::FakeChatService(std::string base, int port, std::optional<TLSFiles> tls, bool loading)
    : shared_(std::make_shared<Shared>()),
      server_(tls ? std::make_unique<httplib::SSLServer>(tls->CertPath.c_str(), tls->KeyPath.c_str())
                  : std::make_unique<httplib::Server>()),
      base_(std::move(base)),
      tls_(tls.has_value()) {
  // With TLS this is where an unusable certificate or key shows up, before any port is bound.
  if (!server_->is_valid()) throw std::runtime_error("fake chat service: bad certificate");
  // One request per connection, so stopping never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  shared_->loading = loading;
  auto shared = shared_;
  // Sends any reply, after its initial delay: without events the body goes out whole, otherwise
  // the library calls the provider below repeatedly and gets one event per call.
  auto send = [shared](const Reply& r, httplib::Response& res) {
    if (r.Delay.count() > 0 && !shared->sleep(r.Delay)) return;
    res.status = r.Status;
    res.set_header("Server", "llama.cpp");
    if (r.Events.empty()) {
      res.set_content(r.Body, r.ContentType.c_str());
      return;
    }
    {
      std::lock_guard lk(shared->mu);
      // Times are kept for the latest stream only; starting a new one discards those before it.
      shared->eventTimes.clear();
    }
    res.set_header("X-Accel-Buffering", "no");
    // The position must outlast a single provider call, and it sits behind a pointer because the
    // lambda cannot change its own captured copy.
    auto next = std::make_shared<size_t>(0);
    res.set_chunked_content_provider(r.ContentType, [shared, r, next](size_t, httplib::DataSink& sink) {
      if (*next < r.Events.size()) {
        // The pause comes before each event, the first included. A stop during it ends the stream
        // without counting it as aborted.
        if (r.EventDelay.count() > 0 && !shared->sleep(r.EventDelay)) return false;
        const std::string& piece = r.Events[(*next)++];
        bool ok = sink.write(piece.data(), piece.size());
        std::lock_guard lk(shared->mu);
        // A failed write means the client has gone.
        if (!ok) {
          ++shared->aborted;
          return false;
        }
        // Noted after a successful write, so an event that could not be written has no time.
        shared->eventTimes.push_back(std::chrono::steady_clock::now());
        return true;
      }
      // Returning false without done() leaves out the final chunk, so the client sees a broken
      // transfer and not a normal end.
      if (r.CutAfterEvents) return false;
      sink.done();
      return true;
    });
  };

  auto chatPath = regexLiteral(base_ + "/chat/completions");
  auto modelsPath = regexLiteral(base_ + "/models");

  server_->Post(chatPath, [shared, send](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    Reply reply;
    std::function<Reply(const RecordedRequest&)> handler;
    {
      std::lock_guard lk(shared->mu);
      shared->requests.push_back(rec);
      // Copied here and called after the lock is released, so a handler may itself call Enqueue or
      // Requests without blocking on the mutex.
      handler = shared->handler;
      // The handler comes first, then the queue, then the default, then a built-in "ok". While a
      // handler is set, queued replies are left unused.
      if (!handler && !shared->queue.empty()) {
        reply = std::move(shared->queue.front());
        shared->queue.pop_front();
      } else if (!handler && shared->fallback) {
        reply = *shared->fallback;
      } else if (!handler) {
        reply = wantsStream(rec.Body) ? StreamReply({"ok"}) : WholeReply("ok");
      }
    }
    if (handler) reply = handler(rec);
    send(reply, res);
  });
  server_->Get(modelsPath, [shared, send](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard lk(shared->mu);
      shared->requests.push_back(record(req));
      // Copied so that the lock is not held during the reply's delay.
      reply = shared->models;
    }
    send(reply, res);
  });
  auto notFound = [shared, send](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(shared->mu);
      shared->requests.push_back(record(req));
    }
    send(RawReply(404, "application/json; charset=utf-8",
                  R"({"error":{"message":"File Not Found","type":"not_found_error","code":404}})"),
         res);
  };
  server_->Get("/health", [shared, send](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(shared->mu);
      shared->requests.push_back(record(req));
    }
    send(RawReply(200, "application/json; charset=utf-8", R"({"status":"ok"})"), res);
  });
  // Routes are tried in the order they were added, so these catch-all patterns have to stay last.
  server_->Get(".*", notFound);
  server_->Post(".*", notFound);

  // Runs ahead of the routes, so while loading is set even /health gets a 503, and queued replies
  // are not used up.
  server_->set_pre_routing_handler([shared](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(shared->mu);
    if (!shared->loading) return httplib::Server::HandlerResponse::Unhandled;
    shared->requests.push_back(record(req));
    res.status = 503;
    res.set_content(R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})",
                    "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });

  // Port 0 takes whichever port is free. Binding before the thread starts lets a failure throw
  // from here and fixes port_ for BaseURL.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("fake chat service: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it here.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeChatService::~FakeChatService() {
  {
    std::lock_guard lk(shared_->mu);
    // Set under the lock, so a sleeper cannot check the flag and then miss the wake-up below.
    // Without this step a reply in a long delay would hold up the join.
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeChatService::BaseURL(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) + base_;
}

// Each queued reply answers one chat request, in the order added.
void FakeChatService::Enqueue(Reply r) {
  std::lock_guard lk(shared_->mu);
  shared_->queue.push_back(std::move(r));
}

// Serves chat requests whenever the queue is empty, as often as needed, since it is copied and not
// taken out.
void FakeChatService::SetDefault(Reply r) {
  std::lock_guard lk(shared_->mu);
  shared_->fallback = std::move(r);
}

// An empty function removes the handler and brings the queue back into use.
void FakeChatService::SetHandler(std::function<Reply(const RecordedRequest&)> fn) {
  std::lock_guard lk(shared_->mu);
  shared_->handler = std::move(fn);
}

void FakeChatService::SetModels(Reply r) {
  std::lock_guard lk(shared_->mu);
  shared_->models = std::move(r);
}

std::vector<RecordedRequest> FakeChatService::Requests() const {
  std::lock_guard lk(shared_->mu);
  return shared_->requests;
}

std::vector<RecordedRequest> FakeChatService::ChatRequests() const {
  std::lock_guard lk(shared_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : shared_->requests) {
    // Compares the start only, because the recorded path may carry a query string.
    if (r.Method == "POST" && r.Path.starts_with(base_ + "/chat/completions")) out.push_back(r);
  }
  return out;
}

size_t FakeChatService::RequestCount() const {
  std::lock_guard lk(shared_->mu);
  return shared_->requests.size();
}

// Forgets the requests alone; queued replies, event times and the count of aborted streams stay.
void FakeChatService::ClearRequests() {
  std::lock_guard lk(shared_->mu);
  shared_->requests.clear();
}

std::vector<SteadyTime> FakeChatService::EventTimes() const {
  std::lock_guard lk(shared_->mu);
  return shared_->eventTimes;
}

// Decides for requests that arrive from now on; replies already under way carry on.
void FakeChatService::SetLoading(bool loading) {
  std::lock_guard lk(shared_->mu);
  shared_->loading = loading;
}

// A client that leaves is noticed only when a later event fails to be written, so the count can
// lag behind by at least the event delay.
int FakeChatService::AbortedStreams() const {
  std::lock_guard lk(shared_->mu);
  return shared_->aborted;
}

}  // namespace quorlex::peers
