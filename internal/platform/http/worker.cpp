// The worker thread: one CURLM, commands from a queue, woken by
// curl_multi_wakeup. Every easy handle is added, paused, resumed, removed and
// cleaned up here.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/http/detail/transfer.h"

namespace quorlex::platform::http::detail {
namespace {

void ParseStatusLine(Transfer* t, std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  t->parsing_proto = line.size() > 5 && line[5] >= '0' && line[5] <= '9' ? line[5] - '0' : 1;
  auto sp = line.find(' ');
  int code = 0;
  size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
  t->parsing_status = code;
  t->parsing_status_line = i < line.size() ? base::TrimSpace(line.substr(i)) : "";
  t->parsing_headers.clear();
}

void Publish(Transfer* t) {
  {
    std::lock_guard lock(t->mu);
    t->status = t->parsing_status;
    t->proto = t->parsing_proto;
    t->status_line = std::move(t->parsing_status_line);
    t->headers = std::move(t->parsing_headers);
    t->headers_done = true;
  }
  t->header_deadline.reset();
  t->cv.notify_all();
}

size_t OnHeader(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  {
    std::lock_guard lock(t->mu);
    if (t->headers_done) return len;  // trailers
  }
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ParseStatusLine(t, line);
  } else if (line.empty()) {
    if (t->parsing_status >= 200) Publish(t);  // 1xx answers are not the response
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->parsing_headers.empty()) {
    t->parsing_headers.back().Value += " " + base::TrimSpace(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->parsing_headers.push_back({std::string(line.substr(0, colon)), base::TrimSpace(line.substr(colon + 1))});
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  {
    std::lock_guard lock(t->mu);
    if (t->closed || t->finished) return len;
    if (t->Buffered() >= kBodyHighWater) {
      t->paused = true;
      t->unpause_sent = false;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buf.append(data, len);
  }
  t->cv.notify_all();
  return len;
}

int OnPrereq(void* ud, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(ud);
  if (t->header_timeout > base::Duration::zero()) t->header_deadline = base::Now() + t->header_timeout;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

base::Error OpError(const std::string& op, const base::Error& cause) { return base::Wrap(op, cause); }

Transfer::~Transfer() {
  // Only a transfer that never reached the worker still holds its handle.
  if (easy) curl_easy_cleanup(easy);
  if (mime) curl_mime_free(mime);
  if (header_list) curl_slist_free_all(header_list);
}

struct Worker::Command {
  enum Kind { kAdd, kCancel, kUnpause } kind;
  std::shared_ptr<Transfer> t;
  std::optional<base::Error> why;
};

struct Worker::State {
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mu;
  std::vector<Command> queue;
  bool stop = false;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active;

  void Finish(const std::shared_ptr<Transfer>& t, std::optional<base::Error> err) {
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    curl_mime_free(t->mime);
    t->mime = nullptr;
    curl_slist_free_all(t->header_list);
    t->header_list = nullptr;
    {
      std::lock_guard lock(t->mu);
      t->finished = true;
      t->err = std::move(err);
      // Once the caller's context has ended nothing more is handed out.
      if (t->err && (base::IsCancelled(*t->err) || base::Is(*t->err, base::kDeadlineExceeded))) {
        t->buf.clear();
        t->buf_off = 0;
      }
    }
    t->cv.notify_all();
    active.erase(t.get());
  }

  std::optional<base::Error> ResultError(Transfer* t, CURLcode code) {
    if (code == CURLE_OK) {
      bool got;
      {
        std::lock_guard lock(t->mu);
        got = t->headers_done;
      }
      if (got) return std::nullopt;
      return base::Error("the server closed the connection without a response");
    }
    if (auto err = t->ctx.Err()) return err;
    std::string text = t->errbuf[0] ? std::string(t->errbuf) : curl_easy_strerror(code);
    return base::Error(std::move(text)).WithDetail(std::make_shared<CurlDetail>(code));
  }

  void Handle(Command& c) {
    Transfer* t = c.t.get();
    switch (c.kind) {
      case Command::kAdd:
        active.emplace(t, c.t);
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          Finish(c.t, base::Error("cannot start the transfer"));
        }
        break;
      case Command::kCancel:
        if (active.count(t)) Finish(c.t, c.why ? std::move(c.why) : std::optional<base::Error>(kBodyClosed));
        break;
      case Command::kUnpause:
        if (active.count(t)) {
          {
            std::lock_guard lock(t->mu);
            t->paused = false;
          }
          curl_easy_pause(t->easy, CURLPAUSE_CONT);
        }
        break;
    }
  }

  void Run() {
    for (;;) {
      std::vector<Command> cmds;
      bool stopping;
      {
        std::lock_guard lock(mu);
        cmds.swap(queue);
        stopping = stop;
      }
      for (auto& c : cmds) Handle(c);
      if (stopping) break;

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        auto it = active.find(raw);
        if (it == active.end()) continue;
        auto t = it->second;
        Finish(t, ResultError(raw, msg->data.result));
      }

      auto now = base::Now();
      base::Duration wait = std::chrono::seconds(1);
      std::vector<std::shared_ptr<Transfer>> expired;
      for (auto& [raw, t] : active) {
        if (!t->header_deadline) continue;
        if (*t->header_deadline <= now) {
          expired.push_back(t);
        } else {
          wait = std::min(wait, *t->header_deadline - now);
        }
      }
      for (auto& t : expired) Finish(t, base::Error(kResponseHeaderTimeout));
      if (!expired.empty()) continue;

      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
      curl_multi_poll(multi, nullptr, 0, std::max(ms, 1), nullptr);
    }
    while (!active.empty()) Finish(active.begin()->second, base::Error("the HTTP client has shut down"));
  }
};

Worker& Worker::Get() {
  static Worker worker;
  return worker;
}

Worker::Worker() : s_(std::make_unique<State>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  s_->multi = curl_multi_init();
  curl_multi_setopt(s_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  s_->thread = std::thread([s = s_.get()] { s->Run(); });
}

Worker::~Worker() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop = true;
  }
  curl_multi_wakeup(s_->multi);
  s_->thread.join();
  curl_multi_cleanup(s_->multi);
}

void Worker::Post(Command c) {
  {
    std::lock_guard lock(s_->mu);
    s_->queue.push_back(std::move(c));
  }
  curl_multi_wakeup(s_->multi);
}

void Worker::Add(std::shared_ptr<Transfer> t) {
  CURL* easy = t->easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
  Post({Command::kAdd, std::move(t), std::nullopt});
}

void Worker::Cancel(std::shared_ptr<Transfer> t, std::optional<base::Error> why) {
  Post({Command::kCancel, std::move(t), std::move(why)});
}

void Worker::Unpause(std::shared_ptr<Transfer> t) { Post({Command::kUnpause, std::move(t), std::nullopt}); }

}  // namespace quorlex::platform::http::detail
