// COM apartment bookkeeping and the process functions of the platform.
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi {
namespace {

// Uses threads of its own because the apartment belongs to the calling thread, which also leaves
// the test runner's thread untouched.
TEST(Com, ApartmentRulesPerThread) {
  auto platform = NewPulsePlatform();
  std::thread([&] {
    std::shared_ptr<DeviceEnumerator> e;
    EXPECT_EQ(platform->CreateDeviceEnumerator(&e), CO_E_NOTINITIALIZED);
    EXPECT_EQ(platform->CoInitializeEx(COINIT_MULTITHREADED), S_OK);
    // Entering again in the same mode succeeds with S_FALSE and still counts, so two
    // CoUninitialize calls are needed. The refused change of mode does not count.
    EXPECT_EQ(platform->CoInitializeEx(COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(platform->CoInitializeEx(COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    platform->CoUninitialize();
    platform->CoUninitialize();
    // Back out of the apartment: another mode is fine now.
    EXPECT_EQ(platform->CoInitializeEx(COINIT_APARTMENTTHREADED), S_OK);
    platform->CoUninitialize();
  }).join();
  std::thread([&] {
    // A fresh thread starts outside any apartment.
    EXPECT_EQ(platform->CoInitializeEx(COINIT_APARTMENTTHREADED), S_OK);
    platform->CoUninitialize();
  }).join();
}

TEST(Com, ProcessImageNamesComeFromProc) {
  auto platform = NewPulsePlatform();
  auto self = platform->OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(self);
  std::string path;
  ASSERT_TRUE(platform->QueryFullProcessImageName(*self, 0, &path));
  char exe[4096] = {};
  // readlink writes no terminator; the zeroed array and the spare byte provide it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(path, exe);
  EXPECT_FALSE(platform->OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 0));
  // The number is above the highest pid Linux can assign, so no process can have it.
  EXPECT_FALSE(platform->OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, false, 0x7ffffff0));
}

}  // namespace
}  // namespace quorlex::platform::wasapi
