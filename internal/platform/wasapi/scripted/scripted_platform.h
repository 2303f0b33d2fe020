// A scripted audio platform for the cases no server produces on demand:
// odd mix formats, failing calls, silent packets, invalidation at an exact
// packet, process-loopback activations that fail, time out or complete
// late, missing procedures.
//
// A test builds devices, sets the defaults and the knobs below, then hands
// the platform to the code under test. Every call is recorded (Calls) and
// live objects are counted (LiveObjects), so tests can check what was
// tried and that everything obtained was released.
// Threading: every method may be called from any thread; the completion of
// an activation runs on a thread of the platform, joined on destruction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi {

struct ScriptedPacket {
  uint32_t frames = 0;
  std::vector<uint8_t> data;  // frames x the client's frame size bytes
  uint32_t flags = 0;
  bool nullData = false;                // GetBuffer hands out a null pointer
  HRESULT nextPacketSizeHr = S_OK;      // GetNextPacketSize answers this instead
  HRESULT getBufferHr = S_OK;           // GetBuffer answers this instead
};

struct ScriptedSession {
  uint32_t pid = 0;
  AudioSessionState state = AudioSessionStateActive;
  bool systemSounds = false;
};

struct ScriptedDevice {
  std::string id;
  EDataFlow flow = eRender;
  HRESULT getIdHr = S_OK;
  HRESULT activateHr = S_OK;
  HRESULT mixFormatHr = S_OK;
  bool mixFormatNull = false;
  WaveFormatExtensible mixFormat;
  // Initialize with AUTOCONVERTPCM answers autoConvertHr; without it, the
  // mix format gets nativeHr and any other format AUDCLNT_E_UNSUPPORTED_FORMAT.
  HRESULT autoConvertHr = S_OK;
  HRESULT nativeHr = S_OK;
  HRESULT getServiceHr = S_OK;
  HRESULT startHr = S_OK;
  std::vector<ScriptedSession> sessions;
  HRESULT sessionsHr = S_OK;
};

struct ScriptedActivation {
  bool available = true;  // false: FindActivateAudioInterfaceAsync fails
  HRESULT callHr = S_OK;  // what ActivateAudioInterfaceAsync returns
  HRESULT resultHr = S_OK;
  bool deliverClient = true;
  // When the completion runs; nothing: never.
  std::optional<base::Duration> completeAfter = base::Duration::zero();
  // Initialize answers, one per call in order; S_OK once they run out.
  std::vector<HRESULT> initializeHrs;
  HRESULT getServiceHr = S_OK;
  HRESULT startHr = S_OK;
};

// The device name under which process-loopback clients read packets.
inline constexpr const char* kScriptedProcessLoopback = "process-loopback";

class ScriptedPlatform : public Platform {
 public:
  ScriptedPlatform();
  ~ScriptedPlatform() override;

  // --- the script
  void AddDevice(ScriptedDevice device);
  // Removes the device: its streams report AUDCLNT_E_DEVICE_INVALIDATED.
  void RemoveDevice(const std::string& id);
  // The default of a flow for some roles ("" for none).
  void SetDefault(EDataFlow flow, const std::string& id, std::vector<ERole> roles = {eConsole, eMultimedia,
                                                                                     eCommunications});
  void SetDefaultHr(EDataFlow flow, ERole role, HRESULT hr);
  // Packets that started clients of the device read, in order.
  void Push(const std::string& id, ScriptedPacket packet);
  // Packets waiting on the device.
  size_t Pending(const std::string& id);
  void SetActivation(ScriptedActivation a);
  void SetImage(uint32_t pid, std::string path);

  struct Knobs {
    HRESULT coInitializeHr = S_OK;
    HRESULT createEnumeratorHr = S_OK;
    HRESULT enumHr = S_OK;
    HRESULT getCountHr = S_OK;
    std::optional<uint32_t> failingItem;  // Item of this index fails
  };
  void SetKnobs(Knobs knobs);

  // --- what happened
  std::vector<std::string> Calls();
  // Clients, services, devices, collections and sessions not yet released.
  int LiveObjects();
  int CoInitializeCalls();
  int CoUninitializeCalls();

  // --- Platform
  HRESULT CoInitializeEx(uint32_t coinit) override;
  void CoUninitialize() override;
  HRESULT CreateDeviceEnumerator(std::shared_ptr<DeviceEnumerator>* enumerator) override;
  base::Result<ActivateAudioInterfaceAsyncProc> FindActivateAudioInterfaceAsync() override;
  std::unique_ptr<ProcessHandle> OpenProcess(uint32_t access, bool inheritHandle, uint32_t pid) override;
  bool QueryFullProcessImageName(const ProcessHandle& process, uint32_t flags, std::string* path) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorlex::platform::wasapi
