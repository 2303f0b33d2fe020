/*
 * Polls the audio endpoints for processes with a running sound session and hands a filtered list
 * to a callback until the context ends. Each round goes from active devices to their sessions,
 * merges these by process id, then removes this process and known background programs. A device or
 * session that fails is skipped; only a failed platform setup ends the watch with errNotAvailable.
 * Rounds and callbacks run on one worker thread while the caller blocks.
 */
#include "internal/audio/watch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include "internal/audio/detail/front.h"
#include "internal/audio/detail/watch.h"
#include "internal/base/text.h"

namespace quorlex::audio {

namespace wasapi = platform::wasapi;

namespace detail {

namespace {

// The size has to equal the number of entries: a larger one would leave empty views at the end,
// and every name starts with an empty prefix. Case doesn't matter, as both sides are lowered
// before comparing.
constexpr std::array<std::string_view, 20> backgroundAudioPrefixes = {
    "com.orvane.quorlex",
    "quorlex",
    "com.apple.replayd",
    "com.apple.screencaptureui",
    "com.apple.cmio.",
    "systemsoundserverd",
    "com.apple.CoreSpeech",
    "com.apple.assistantd",
    "com.apple.siri",
    "com.apple.accessibility.heard",
    "com.apple.controlcenter",
    "com.apple.audiomxd",
    "com.apple.mediaremoted",
    "com.apple.PowerChime",
    "com.apple.universalaccessd",
    "audiodg.exe",
    "shellexperiencehost.exe",
    "startmenuexperiencehost.exe",
    "searchhost.exe",
    "explorer.exe",
};

const base::Error errNotAvailable("audio process activity is not available on this system");

// An unreadable process gives an empty name, which the background filter lets through, so it is
// still reported. Both kinds of slash end the directory part: C:\Apps\player.exe gives player.exe.
std::string processImageName(wasapi::Platform& platform, uint32_t pid) {
  auto handle = platform.OpenProcess(wasapi::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
  if (!handle) return "";
  std::string path;
  if (!platform.QueryFullProcessImageName(*handle, 0, &path)) return "";
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<uint32_t> activeSessionPIDs(wasapi::Device& device) {
  std::vector<uint32_t> pids;
  std::shared_ptr<wasapi::AudioSessionManager> manager;
  if (wasapi::Failed(device.Activate(&manager)) || !manager) return pids;
  std::shared_ptr<wasapi::AudioSessionEnumerator> sessions;
  if (wasapi::Failed(manager->GetSessionEnumerator(&sessions)) || !sessions) return pids;
  int count = 0;
  if (wasapi::Failed(sessions->GetCount(&count))) return pids;
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<wasapi::AudioSessionControl2> session;
    if (wasapi::Failed(sessions->GetSession(i, &session)) || !session) continue;
    wasapi::AudioSessionState state{};
    uint32_t pid = 0;
    if (wasapi::Failed(session->GetState(&state)) || state != wasapi::AudioSessionStateActive) continue;
    if (wasapi::Failed(session->GetProcessId(&pid)) || pid == 0) continue;
    // A plain "no" is S_FALSE, which is also a success code, so the test has to be for S_OK
    // itself.
    if (session->IsSystemSoundsSession() == wasapi::S_OK) continue;
    pids.push_back(pid);
  }
  return pids;
}

std::vector<AudioProcess> snapshotAudioSessions(wasapi::Platform& platform, wasapi::DeviceEnumerator& enumerator) {
  std::vector<AudioProcess> list;
  std::map<uint32_t, size_t> seen;
  for (wasapi::EDataFlow flow : {wasapi::eRender, wasapi::eCapture}) {
    std::shared_ptr<wasapi::DeviceCollection> devices;
    if (wasapi::Failed(enumerator.EnumAudioEndpoints(flow, wasapi::DEVICE_STATE_ACTIVE, &devices)) || !devices) {
      continue;
    }
    uint32_t count = 0;
    if (wasapi::Failed(devices->GetCount(&count))) continue;
    for (uint32_t i = 0; i < count; ++i) {
      std::shared_ptr<wasapi::Device> device;
      if (wasapi::Failed(devices->Item(i, &device)) || !device) continue;
      for (uint32_t pid : activeSessionPIDs(*device)) {
        // The map holds an index and not a pointer, because push_back may move the entries. If pid
        // 40 plays and records, the render pass adds it with Output set, and the capture pass
        // finds the same entry and sets Input.
        auto [it, fresh] = seen.try_emplace(pid, list.size());
        if (fresh) list.push_back(AudioProcess{static_cast<int>(pid), processImageName(platform, pid), false, false});
        AudioProcess& p = list[it->second];
        (flow == wasapi::eRender ? p.Output : p.Input) = true;
      }
    }
  }
  return list;
}

}  // namespace

bool isBackgroundAudio(std::string_view name) {
  if (name.empty()) return false;
  std::string lower = base::ToLower(name);
  return std::any_of(backgroundAudioPrefixes.begin(), backgroundAudioPrefixes.end(), [&](std::string_view prefix) {
    return lower.starts_with(base::ToLower(prefix));
  });
}

std::vector<AudioProcess> filterAudioProcesses(const std::vector<AudioProcess>& list, int selfPID) {
  std::vector<AudioProcess> kept;
  for (const auto& p : list) {
    if (p.PID == selfPID || isBackgroundAudio(p.Name)) continue;
    kept.push_back(p);
  }
  return kept;
}

base::Result<void> watchAudioProcesses(const base::Context& ctx, base::Duration interval,
                                       const std::function<void(const std::vector<AudioProcess>&)>& callback,
                                       wasapi::Platform& platform) {
  base::Result<void> result;
  std::thread com([&] {
    wasapi::HRESULT hr = platform.CoInitializeEx(wasapi::COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means COM is already set up on this thread in another mode. The watch can
    // go on, but such a call must not be paired with CoUninitialize, hence the success test at the
    // end.
    if (wasapi::Failed(hr) && hr != wasapi::RPC_E_CHANGED_MODE) {
      result = base::Fail(errNotAvailable);
      return;
    }
    {
      // The enclosing block releases the enumerator before CoUninitialize, which COM objects must
      // not outlive.
      std::shared_ptr<wasapi::DeviceEnumerator> enumerator;
      if (wasapi::Failed(platform.CreateDeviceEnumerator(&enumerator)) || !enumerator) {
        result = base::Fail(errNotAvailable);
      } else {
        const int self = static_cast<int>(getpid());
        base::TimePoint next = base::Now();
        for (;;) {
          callback(filterAudioProcesses(snapshotAudioSessions(platform, *enumerator), self));
          next += interval;
          base::TimePoint now = base::Now();
          // Waiting for a fixed schedule keeps the rounds from drifting: at 200 ms, a round of 30
          // ms is followed by a wait of 170 ms. After a round of 500 ms, next lies in the past and
          // moves to now, so missed rounds are dropped and not run in a burst.
          if (next < now) next = now;
          if (ctx.Wait(next - now)) {
            result = base::Fail(contextError(ctx));
            break;
          }
        }
      }
    }
    if (wasapi::Succeeded(hr)) platform.CoUninitialize();
  });
  // The worker writes result and it is read only after this join, so it needs no lock.
  com.join();
  return result;
}

}  // namespace detail

base::Result<void> WatchAudioProcesses(const base::Context& ctx, base::Duration interval,
                                       const std::function<void(const std::vector<AudioProcess>&)>& callback,
                                       const WatchOptions& options) {
  // The floor also keeps a zero or negative interval from making the loop run without a pause.
  interval = std::max<base::Duration>(interval, base::milliseconds(200));
  auto platform = options.Platform ? options.Platform : wasapi::DefaultPlatform();
  return detail::watchAudioProcesses(ctx, interval, callback, *platform);
}

}  // namespace quorlex::audio
