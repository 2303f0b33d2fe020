// One transfer shared by the caller's side (Do, Response) and the worker
// thread that drives it. Fields under "worker only" are touched by the
// worker alone once the transfer is added; the rest is guarded by mu.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/http/curl_setup.h"
#include "internal/platform/http/http.h"

namespace quorlex::platform::http::detail {

// A reader that falls this far behind pauses the transfer; it resumes once
// the reader has brought the backlog under half of it.
inline constexpr size_t kBodyHighWater = 1 << 20;

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Set up by the caller before the transfer is handed to the worker.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  CurlConnectionOptions connection;
  std::string body;
  std::string op;  // `Get "url"`, the prefix of every error
  base::Context ctx;
  base::Duration header_timeout{};

  // Worker only.
  char errbuf[CURL_ERROR_SIZE] = {};
  int parsing_status = 0;
  int parsing_proto = 1;
  std::string parsing_status_line;
  Headers parsing_headers;
  std::optional<base::TimePoint> header_deadline;

  std::mutex mu;
  std::condition_variable cv;
  bool headers_done = false;
  int status = 0;
  int proto = 1;
  std::string status_line;
  Headers headers;
  std::string buf;  // body bytes not read yet, from buf_off on
  size_t buf_off = 0;
  bool paused = false;
  bool unpause_sent = false;
  bool finished = false;
  bool closed = false;
  std::optional<base::Error> err;

  size_t Buffered() const { return buf.size() - buf_off; }
};

// The worker thread that owns the multi handle.
class Worker {
 public:
  static Worker& Get();
  // Hands the transfer to the worker; it must not be touched afterwards
  // except through the guarded fields.
  void Add(std::shared_ptr<Transfer> t);
  // Ends the transfer with `why` (none: a quiet stop after Close).
  void Cancel(std::shared_ptr<Transfer> t, std::optional<base::Error> why);
  // Resumes a transfer paused because the reader fell behind.
  void Unpause(std::shared_ptr<Transfer> t);

  ~Worker();

 private:
  Worker();
  struct Command;
  void Post(Command c);
  void Loop();
  struct State;
  std::unique_ptr<State> s_;
};

// The error of a transfer: `Get "url": reason`, the cause kept.
base::Error OpError(const std::string& op, const base::Error& cause);

}  // namespace quorlex::platform::http::detail
