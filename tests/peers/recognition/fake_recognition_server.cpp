// A fake whisper-server / llama-server for the local recognition engines.
//
// It takes the real programs' command lines: with "--mmproj" it plays
// llama-server (binds at once, answers 503 "Loading model" while loading,
// serves /v1/audio/transcriptions), otherwise whisper-server (listens only
// once loaded, serves /inference). Its behaviour comes from the JSON file
// given as the model path ("-m"), so an engine runs it unchanged:
//   {"log": "/abs/requests.log",   // one JSON line per event
//    "startup_ms": 200,            // loading time
//    "never_ready": false,         // never finishes loading
//    "health_503_first": 0,        // 503 to the first N health checks after loading
//    "stderr_bytes": 0,            // filler written to stderr at start ("x" lines)
//    "stderr_lines": ["..."],      // written to stderr at start
//    "exit_after_ms": -1, "exit_code": 3, "exit_stderr": "...",  // exit during start-up
//    "crash_on": 0,                // abort on the Nth recognition request (1-based)
//    "replies": [{"text": "utterance {n} of {ms} ms", "delay_ms": 0,
//                 "status": 200, "body": "raw body", "bytes": 0}]}  // by request; the last repeats
// "{n}" in a reply text is the request number and "{ms}" the audio length.
// Logged events: "start" (argv, pid), "health", "request" (path, fields,
// file part, WAV header, audio_ms), "aborted" (the client gave up while the
// reply was delayed), "replied".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// main fills in the behaviour, log path, mode and ready time before it starts any thread, and they
// are only read afterwards. That is why only the log file and the two counters are protected
// against concurrent use.
json g_behaviour;
std::string g_log_path;
std::mutex g_log_mu;
bool g_llama = false;
Clock::time_point g_ready_at;
std::atomic<int> g_requests{0};
std::atomic<int> g_health{0};

// Opens and closes the file for each entry, so a line has left the process before Log returns and
// survives an abort or _Exit right after it. The mutex keeps lines from different connections
// whole.
void Log(json entry) {
  if (g_log_path.empty()) return;
  std::lock_guard lock(g_log_mu);
  std::ofstream out(g_log_path, std::ios::app);
  out << entry.dump() << "\n";
}

bool Loaded() { return !g_behaviour.value("never_ready", false) && Clock::now() >= g_ready_at; }

struct HttpRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The caller must pass the name in lower case. The first match wins, and an absent header looks
  // the same as an empty one.
  std::string Header(const std::string& lower) const {
    for (const auto& [k, v] : headers) {
      std::string name = k;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == lower) return v;
    }
    return "";
  }
};

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() { ::close(fd_); }

  // Reads one request and leaves any bytes beyond it in buf_ for the next call, so several
  // requests can follow each other on one connection. Returns false when the connection ends
  // before a request is complete. Headers are appended to req, so it must come in empty.
  bool ReadRequest(HttpRequest* req) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t eol = head.find("\r\n");
    std::string first = head.substr(0, eol);
    // In "POST /inference HTTP/1.1" the spaces are at 4 and 15, so the target is the 10 characters
    // from 5.
    size_t a = first.find(' '), b = first.rfind(' ');
    req->method = first.substr(0, a);
    req->target = first.substr(a + 1, b - a - 1);
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The last header line has no line end left, because the head was cut before the blank line.
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      req->headers.emplace_back(line.substr(0, colon), v);
    }
    // A client that sends this header may hold its body back until the interim reply arrives, so
    // it has to go out before the loop that waits for the body.
    if (req->Header("expect") == "100-continue") Write("HTTP/1.1 100 Continue\r\n\r\n");
    // Without the header strtoul reads an empty string and gives 0, so the body is empty.
    size_t length = std::strtoul(req->Header("content-length").c_str(), nullptr, 10);
    while (buf_.size() < length) {
      if (!Fill()) return false;
    }
    req->body = buf_.substr(0, length);
    buf_.erase(0, length);
    return true;
  }

  void Write(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
      // into an error return instead of a SIGPIPE that would end the process.
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  void Reply(int status, const std::string& body, const std::string& type = "application/json") {
    // The exact Content-Length marks the end of the reply, which lets the connection stay open for
    // another request.
    Write("HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + type +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  // Sleeps for ms unless the client hangs up first; false when it did.
  bool WaitOrHangup(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      // Polls in slices of 10 ms so that the deadline is noticed on a quiet connection. The peek
      // below consumes nothing, so bytes of a following request stay for ReadRequest. With ms at 0
      // the loop is skipped and the result is true.
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 10) > 0) {
        char c;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
      }
    }
    return true;
  }

 private:
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

struct Part {
  std::string name, filename, content_type, data;
};

// Steps from delimiter to delimiter and collects the parts between them. Without a boundary the
// result is empty; a part that is cut short ends the walk, and the parts before it are still
// returned.
std::vector<Part> ParseMultipart(const HttpRequest& req) {
  std::vector<Part> parts;
  std::string type = req.Header("content-type");
  size_t at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  std::string boundary = "--" + type.substr(at + 9);
  // Strips the quotes: --"abc" has 7 characters, so 3 are taken from index 3, giving --abc.
  if (boundary.size() > 2 && boundary[2] == '"') boundary = "--" + boundary.substr(3, boundary.size() - 4);
  const std::string& body = req.body;
  size_t pos = body.find(boundary);
  while (pos != std::string::npos) {
    pos += boundary.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    std::string head = body.substr(pos, head_end - pos);
    // The line end before a delimiter belongs to the delimiter, not to the data. Searching for
    // both together keeps two stray bytes out of the audio.
    size_t next = body.find("\r\n" + boundary, head_end + 4);
    if (next == std::string::npos) break;
    Part p;
    p.data = body.substr(head_end + 4, next - head_end - 4);
    auto attr = [&](const std::string& key) {
      size_t k = head.find(key + "=\"");
      if (k == std::string::npos) return std::string();
      size_t s = k + key.size() + 2;
      return head.substr(s, head.find('"', s) - s);
    };
    p.name = attr("name");
    p.filename = attr("filename");
    for (std::string line; !head.empty();) {
      size_t e = head.find("\r\n");
      line = head.substr(0, e);
      head = e == std::string::npos ? "" : head.substr(e + 2);
      if (line.size() > 13 && strncasecmp(line.c_str(), "content-type:", 13) == 0) {
        p.content_type = line.substr(13);
        while (!p.content_type.empty() && p.content_type.front() == ' ') p.content_type.erase(0, 1);
      }
    }
    parts.push_back(std::move(p));
    // Skips that line end, so pos is at the delimiter again, as the top of the loop expects.
    pos = next + 2;
  }
  return parts;
}

// Reads a little-endian number: the bytes 80 3E 00 00 give 16000. The casts to uint8_t prevent
// sign extension, and the top byte is widened first so that its shift cannot overflow an int. The
// caller must make sure that four bytes exist at this offset.
uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
         (static_cast<uint8_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

// Expects the plain 44-byte layout with "data" at offset 36. If another chunk comes first, ok is
// false and the numbers are still read from the fixed offsets. Logging data_len beside
// actual_data_len lets a test compare the claimed size with the received one.
json WavHeader(const std::string& wav) {
  if (wav.size() < 44) return {{"ok", false}};
  return {{"ok", wav.compare(0, 4, "RIFF") == 0 && wav.compare(8, 8, "WAVEfmt ") == 0 && wav.compare(36, 4, "data") == 0},
          {"riff_size", U32(wav, 4)},     {"fmt_size", U32(wav, 16)},   {"format", U16(wav, 20)},
          {"channels", U16(wav, 22)},     {"rate", U32(wav, 24)},       {"byte_rate", U32(wav, 28)},
          {"block_align", U16(wav, 32)},  {"bits", U16(wav, 34)},       {"data_len", U32(wav, 40)},
          {"actual_data_len", wav.size() - 44}};
}

std::string Expand(std::string text, int n, long ms) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{n}", std::to_string(n)}, {"{ms}", std::to_string(ms)}}) {
    // Ends because the inserted values are numbers and cannot contain a key. "{n} of {ms}" with
    // request 2 and 1500 ms becomes "2 of 1500".
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

void Recognise(Conn& conn, const HttpRequest& req) {
  // The atomic increment gives each request its own number even when connections run in parallel;
  // the crash and the choice of reply depend on it.
  int n = ++g_requests;
  auto parts = ParseMultipart(req);
  json fields = json::object();
  json file = nullptr;
  json wav = nullptr;
  long audio_ms = 0;
  for (const auto& p : parts) {
    if (p.filename.empty()) {
      fields[p.name] = p.data;
    } else {
      file = {{"name", p.name}, {"filename", p.filename}, {"content_type", p.content_type}};
      wav = WavHeader(p.data);
      // Counts 32 bytes per millisecond, which fits 16-bit mono at 16000 Hz: 48044 bytes give 1500
      // ms. The rate in the header is not consulted.
      if (p.data.size() >= 44) audio_ms = static_cast<long>((p.data.size() - 44) / 32);
    }
  }
  // The fields object sorts its keys and keeps one value per name, so the order of arrival, file
  // part included, is logged separately.
  std::vector<std::string> order;
  for (const auto& p : parts) order.push_back(p.name);
  // Logged before the crash and the delay, so a request that never gets an answer still shows up.
  Log({{"ev", "request"}, {"n", n}, {"path", req.target}, {"content_type", req.Header("content-type")},
       {"fields", fields}, {"order", order}, {"file", file}, {"wav", wav}, {"audio_ms", audio_ms}});
  // Numbers start at 1, so the default of 0 never crashes.
  if (g_behaviour.value("crash_on", 0) == n) {
    std::cerr << "fatal: crashing on request " << n << std::endl;
    std::abort();
  }
  json replies = g_behaviour.value("replies", json::array());
  // With two replies, request 1 uses index 0 and request 5 uses min(4, 1) = 1.
  json reply = replies.empty() ? json{{"text", "text {n}"}} : replies[std::min<size_t>(n - 1, replies.size() - 1)];
  if (!conn.WaitOrHangup(reply.value("delay_ms", 0))) {
    Log({{"ev", "aborted"}, {"n", n}});
    return;
  }
  int status = reply.value("status", 200);
  std::string body;
  // A raw body wins over bytes, and bytes over text. The raw body is sent as it stands, so it need
  // not be valid JSON.
  if (reply.contains("body")) {
    body = reply["body"].get<std::string>();
  } else if (reply.value("bytes", 0) > 0) {
    // The count covers only the letters, not the JSON around them.
    body = "{\"text\":\"" + std::string(reply.value("bytes", 0), 'a') + "\"}";
  } else {
    body = json{{"text", Expand(reply.value("text", ""), n, audio_ms)}}.dump();
  }
  conn.Reply(status, body);
  Log({{"ev", "replied"}, {"n", n}, {"status", status}});
}

// Runs on a thread of its own for each connection and answers requests until the client closes.
// Conn owns the socket and closes it on return.
void Serve(int fd) {
  Conn conn(fd);
  HttpRequest req;
  while (conn.ReadRequest(&req)) {
    std::string path = req.target.substr(0, req.target.find('?'));
    // Comes before all routes, so health checks during loading are neither logged nor counted
    // towards health_503_first. The whisper mode needs no such test, as it does not listen before
    // it is loaded.
    if (g_llama && !Loaded()) {
      conn.Reply(503, R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})");
    } else if (path == "/health") {
      int k = ++g_health;
      bool unavailable = k <= g_behaviour.value("health_503_first", 0);
      Log({{"ev", "health"}, {"status", unavailable ? 503 : 200}});
      if (unavailable) {
        conn.Reply(503, R"({"status":"loading model"})");
      } else {
        conn.Reply(200, R"({"status":"ok"})");
      }
    } else if (req.method == "POST" && path == (g_llama ? "/v1/audio/transcriptions" : "/inference")) {
      Recognise(conn, req);
    } else {
      conn.Reply(404, "File Not Found (" + path + ")", "text/plain");
    }
    // Header returns the first match, so headers left from the previous request would hide the new
    // ones.
    req = HttpRequest{};
  }
}

int Listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted server bind the port while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    std::cerr << "couldn't bind to server socket: hostname=127.0.0.1 port=" << port << std::endl;
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model;
  int port = 8080;
  json args = json::array();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    args.push_back(a);
    if (a == "--mmproj") g_llama = true;
    if (a == "-m" && i + 1 < argc) model = argv[i + 1];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[i + 1]);
  }
  std::ifstream in(model);
  g_behaviour = json::parse(in, nullptr, false);
  // A missing model file ends up here as well, since an empty stream is not valid JSON.
  if (g_behaviour.is_discarded()) {
    std::cerr << "error: failed to initialize whisper context" << std::endl;
    return 3;
  }
  g_log_path = g_behaviour.value("log", "");
  Log({{"ev", "start"}, {"argv", args}, {"pid", getpid()}, {"mode", g_llama ? "llama" : "whisper"}});
  for (const auto& line : g_behaviour.value("stderr_lines", json::array())) std::cerr << line.get<std::string>() << "\n";
  // Each line counts its line feed: 150 bytes become lines of 64, 64 and 22.
  for (long left = g_behaviour.value("stderr_bytes", 0L); left > 0; left -= 64) {
    std::cerr << std::string(static_cast<size_t>(std::min(left, 64L)) - 1, 'x') << "\n";
  }
  std::cerr.flush();
  g_ready_at = Clock::now() + std::chrono::milliseconds(g_behaviour.value("startup_ms", 0));

  int exit_after = g_behaviour.value("exit_after_ms", -1);
  // Started before the wait for loading, so the process can end in the middle of it; 0 exits at
  // once and a negative value never. _Exit skips the destructors of globals that other threads may
  // still be using.
  if (exit_after >= 0) {
    std::thread([exit_after] {
      std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
      std::cerr << g_behaviour.value("exit_stderr", "") << std::endl;
      std::_Exit(g_behaviour.value("exit_code", 1));
    }).detach();
  }

  int ls;
  if (g_llama) {
    ls = Listen(port);
    std::cerr << "main: server is listening on http://127.0.0.1:" << port << std::endl;
  } else {
    while (!Loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With never_ready the loop above does not end, so the port stays closed and clients are
    // refused instead of getting a 503.
    ls = Listen(port);
    std::cerr << "whisper server listening at http://127.0.0.1:" << port << std::endl;
  }
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    // One thread per connection keeps a delayed reply from holding up health checks. A failed
    // accept is simply tried again.
    if (fd >= 0) std::thread(Serve, fd).detach();
  }
}
