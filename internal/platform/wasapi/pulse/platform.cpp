// The PulseAudio platform: COM bookkeeping per thread, the device
// enumerator, process-loopback activation on a worker thread of its own
// (where completions run, as on a system thread), and processes from /proc.
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/platform/wasapi/com_apartment.h"
#include "internal/platform/wasapi/platform.h"
#include "internal/platform/wasapi/procfs.h"
#include "internal/platform/wasapi/pulse/endpoints.h"
#include "internal/platform/wasapi/pulse/process_loopback.h"

namespace quorlex::platform::wasapi {

namespace {

// The result slot of one activation, written on the worker thread and read from whichever thread
// asks, hence the mutex. Until Set has run it reports E_FAIL and no client.
class Operation : public ActivateAudioInterfaceAsyncOperation {
 public:
  void Set(HRESULT hr, std::shared_ptr<AudioClient> client) {
    std::lock_guard lock(mu_);
    hr_ = hr;
    client_ = std::move(client);
  }
  // The return value says only that the call was well formed; the outcome of the activation is in
  // activateResult.
  HRESULT GetActivateResult(HRESULT* activateResult, std::shared_ptr<AudioClient>* client) override {
    if (!activateResult || !client) return E_POINTER;
    std::lock_guard lock(mu_);
    *activateResult = hr_;
    *client = client_;
    return S_OK;
  }

 private:
  std::mutex mu_;
  HRESULT hr_ = E_FAIL;
  std::shared_ptr<AudioClient> client_;
};

// One long-lived thread that runs activations in order; joined on destruction.
class Worker {
 public:
  // Stopping does not discard work: Run returns only once the queue is empty, so tasks already
  // posted finish before the join does.
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    // The thread starts with the first task, so a platform that activates nothing has none.
    // Holding mu_ keeps two callers from each starting one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        // An empty queue after the wait can only mean stop_. Testing the queue instead of stop_ is
        // what lets the remaining tasks run.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run with mu_ released, so other threads, or the task itself, can post meanwhile.
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Owns the descriptor and closes it when destroyed, so a second object must not be built on the
// same fd.
class PidHandle : public ProcessHandle {
 public:
  PidHandle(uint32_t pid, int fd) : pid(pid), fd(fd) {}
  ~PidHandle() override { close(fd); }
  uint32_t pid;
  int fd;  // a pidfd: the handle names this process even if its ID is reused
};

class PulsePlatform : public Platform, public std::enable_shared_from_this<PulsePlatform> {
 public:
  explicit PulsePlatform(PulseOptions options) : options_(std::move(options)) {}

  HRESULT CoInitializeEx(uint32_t coinit) override { return EnterApartment(coinit); }
  void CoUninitialize() override { LeaveApartment(); }

  HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) override {
    if (!enumerator) return E_POINTER;
    enumerator->reset();
    // Checked before connecting: a thread that has not entered an apartment gets the COM error
    // whether or not the server is there.
    if (!InApartment()) return CO_E_NOTINITIALIZED;
    return pulse::NewDeviceEnumerator(options_, enumerator);
  }

  base::Result<ActivateAudioInterfaceAsyncProc> FindActivateAudioInterfaceAsync() override {
    // The returned function can outlive the platform. A weak pointer keeps it from extending the
    // platform's life, and calls made afterwards return E_FAIL.
    std::weak_ptr<PulsePlatform> weak = weak_from_this();
    return ActivateAudioInterfaceAsyncProc(
        [weak](std::u16string_view path, const PropVariantBlob& params,
               std::shared_ptr<ActivateAudioInterfaceCompletionHandler> handler,
               std::shared_ptr<ActivateAudioInterfaceAsyncOperation>* operation) -> HRESULT {
          auto self = weak.lock();
          if (!self) return E_FAIL;
          return self->Activate(path, params, std::move(handler), operation);
        });
  }

  std::unique_ptr<ProcessHandle> OpenProcess(uint32_t, bool, uint32_t pid) override {
    if (pid == 0) return nullptr;
    // The kernel refuses a PID that no process has, so a null handle also covers a process that
    // has already exited.
    long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) return nullptr;
    return std::make_unique<PidHandle>(pid, static_cast<int>(fd));
  }

  bool QueryFullProcessImageName(const ProcessHandle& process, uint32_t, std::string* path) override {
    // A handle of another type casts to null and is refused, as it carries no PID to look up.
    auto* h = dynamic_cast<const PidHandle*>(&process);
    if (!h || !path) return false;
    auto image = ProcessImagePath(h->pid);
    if (!image) return false;
    *path = std::move(*image);
    return true;
  }

 private:
  HRESULT Activate(std::u16string_view path, const PropVariantBlob& params,
                   std::shared_ptr<ActivateAudioInterfaceCompletionHandler> handler,
                   std::shared_ptr<ActivateAudioInterfaceAsyncOperation>* operation) {
    if (!operation || !handler) return E_POINTER;
    operation->reset();
    if (!InApartment()) return CO_E_NOTINITIALIZED;
    if (path != VIRTUAL_AUDIO_DEVICE_PROCESS_LOOPBACK) return E_NOTFOUND;
    if (params.vt != VT_BLOB || params.blobSize < sizeof(AudioClientActivationParams) || !params.blobData) {
      return E_INVALIDARG;
    }
    // Copied out because the task runs later, when the caller's blob may be gone.
    AudioClientActivationParams p = *static_cast<const AudioClientActivationParams*>(params.blobData);
    if (p.activationType != AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK) return E_INVALIDARG;
    auto op = std::make_shared<Operation>();
    *operation = op;
    // The caller's operation is already set at this point, since the handler may run before this
    // function returns. The task holds its own copies of the options and parameters and shares op
    // and the handler, so it never refers to the platform.
    worker_.Post([options = options_, p, op, handler = std::move(handler)] {
      std::shared_ptr<AudioClient> client;
      HRESULT hr = pulse::NewProcessLoopbackClient(options, p.targetProcessID, p.processLoopbackMode, &client);
      // The result is stored before the handler is told, because the handler reads it through op.
      op->Set(hr, std::move(client));
      handler->ActivateCompleted(op.get());
    });
    // Success means only that the activation was queued; a failure to connect arrives through op.
    return S_OK;
  }

  PulseOptions options_;
  // Declared last and so destroyed first: the worker is joined while the other members still
  // exist.
  Worker worker_;
};

}  // namespace

std::shared_ptr<Platform> NewPulsePlatform(PulseOptions options) {
  return std::make_shared<PulsePlatform>(std::move(options));
}

std::shared_ptr<Platform> DefaultPlatform() {
  // Initialised once, on the first call, even when threads race to it; later callers share this
  // platform and its worker.
  static const std::shared_ptr<Platform> platform = NewPulsePlatform();
  return platform;
}

}  // namespace quorlex::platform::wasapi
