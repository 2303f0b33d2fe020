// The audio platform: what Core Audio, COM and the process functions offer
// the capture, the activity watcher and the speech sidecar's renderer.
//
// Two implementations: NewPulsePlatform (a PulseAudio client; the same client
// serves PipeWire desktops through pipewire-pulse) and ScriptedPlatform
// (scripted/scripted_platform.h) for the cases no server produces on demand.
//
// Threading: CoInitializeEx and CoUninitialize apply to the calling thread.
// A device enumerator and the process-loopback activation need a thread on
// which COM is initialised; everything else works from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/wasapi/activation.h"
#include "internal/platform/wasapi/endpoints.h"
#include "internal/platform/wasapi/hresult.h"

namespace quorlex::platform::wasapi {

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// An open process, closed when destroyed (CloseHandle).
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // S_OK, S_FALSE when already initialised in that mode, RPC_E_CHANGED_MODE
  // when the thread is in the other one.
  virtual HRESULT CoInitializeEx(uint32_t coinit) = 0;
  virtual void CoUninitialize() = 0;
  // CoCreateInstance of the MMDeviceEnumerator.
  virtual HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) = 0;

  // Binds ActivateAudioInterfaceAsync by name; an error when the system
  // has none.
  virtual base::Result<ActivateAudioInterfaceAsyncProc> FindActivateAudioInterfaceAsync() = 0;

  // OpenProcess: null when the process cannot be opened.
  virtual std::unique_ptr<ProcessHandle> OpenProcess(uint32_t access, bool inheritHandle, uint32_t pid) = 0;
  // QueryFullProcessImageNameW: the full path of the process's executable.
  virtual bool QueryFullProcessImageName(const ProcessHandle& process, uint32_t flags, std::string* path) = 0;
};

// Options of the PulseAudio client.
struct PulseOptions {
  // Name the server shows for this program's streams.
  std::string ApplicationName = "Quorlex";
  // How long connecting and each server request may take.
  int TimeoutMs = 5000;
};

std::shared_ptr<Platform> NewPulsePlatform(PulseOptions options = {});

// The process-wide PulseAudio platform.
std::shared_ptr<Platform> DefaultPlatform();

}  // namespace quorlex::platform::wasapi
