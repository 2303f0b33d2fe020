// A fake OpenAI-compatible chat-completions service on 127.0.0.1, in process.
//
// Replies are scripted (a queue, then a default), shaped like the observed
// llama-server: SSE with a role chunk, content chunks, a finish chunk and
// "data: [DONE]", or one whole JSON reply, or an error body. Every request is
// recorded (method, path, headers, body) for the tests to inspect.
//
// Threading: the server runs its own threads; every public method may be
// called from any thread. The destructor stops the server and wakes delays.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorlex::peers {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

struct RecordedRequest {
  std::string Method;
  std::string Path;  // with the query, if any
  std::multimap<std::string, std::string> Headers;  // names as received
  std::string Body;

  // The first value of a header (names compared case-insensitively).
  std::optional<std::string> Header(std::string_view name) const;
};

struct Reply {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;  // a whole body, used when Events is empty
  // Raw pieces written one by one as chunks (each is sent as it stands, so a
  // piece may end mid-line). Non-empty means a chunked, streamed reply.
  std::vector<std::string> Events;
  Millis Delay{0};       // before the status line
  Millis EventDelay{0};  // before each piece
  bool CutAfterEvents = false;  // close the connection without ending the body
};

// Reply builders in llama-server's shapes.
std::string ChunkEvent(const std::string& contentJSON);  // "data: {...delta content...}\n\n"
Reply StreamReply(const std::vector<std::string>& pieces, Millis eventDelay = Millis{0});
Reply WholeReply(const std::string& content);
Reply ErrorReply(int status, const std::string& message);  // {"error":{"code","message","type"}}
Reply RawReply(int status, std::string contentType, std::string body);
// Content pieces, then an error chunk, and no [DONE].
Reply StreamErrorReply(const std::vector<std::string>& pieces, const std::string& message);
// Content pieces, then half a line, then the connection drops.
Reply StreamCutReply(const std::vector<std::string>& pieces);

// The server's certificate chain and key, as PEM files.
struct TLSFiles {
  std::string CertPath;
  std::string KeyPath;
};

class FakeChatService {
 public:
  // base is the path prefix of the API, e.g. "/v1"; port 0 lets the system
  // choose; with tls the service speaks HTTPS; loading is the state it
  // starts in (see SetLoading). Throws std::runtime_error when the port
  // cannot be bound.
  explicit FakeChatService(std::string base = "/v1", int port = 0, std::optional<TLSFiles> tls = std::nullopt,
                           bool loading = false);
  ~FakeChatService();
  FakeChatService(const FakeChatService&) = delete;
  FakeChatService& operator=(const FakeChatService&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + base ("https://" and the host with TLS).
  std::string BaseURL(std::string_view host = "127.0.0.1") const;

  // Replies to POST <base>/chat/completions: queued ones first, then the
  // default (a whole reply "ok", or a stream of "ok" when streaming).
  void Enqueue(Reply r);
  void SetDefault(Reply r);
  // Picks the reply from the request; overrides queue and default.
  void SetHandler(std::function<Reply(const RecordedRequest&)> fn);
  // Reply to GET <base>/models.
  void SetModels(Reply r);
  // While loading, every path answers 503 "Loading model" as llama-server
  // does; GET /health answers 200 {"status":"ok"} otherwise.
  void SetLoading(bool loading);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> ChatRequests() const;  // POSTs to the chat path only
  size_t RequestCount() const;
  void ClearRequests();

  // When each streamed piece of the latest streamed reply was handed to the
  // socket.
  std::vector<SteadyTime> EventTimes() const;
  // Connections whose streamed reply could not be written to the end (the
  // client went away).
  int AbortedStreams() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string base_;
  bool tls_ = false;
  int port_ = 0;
};

}  // namespace quorlex::peers
