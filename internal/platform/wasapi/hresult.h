// HRESULT-style results of the audio stand-in.
//
// Every call of the audio surface answers with one 32-bit code, negative on
// failure, exactly as callers written against Core Audio expect; the values
// are Windows' own so that texts printing them read the same on every
// platform.
#pragma once

#include <cstdint>

namespace quorlex::platform::wasapi {

using HRESULT = int32_t;

constexpr HRESULT HR(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HR(0x80004002);
inline constexpr HRESULT E_POINTER = HR(0x80004003);
inline constexpr HRESULT E_FAIL = HR(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = HR(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HR(0x80070057);
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no such device.
inline constexpr HRESULT E_NOTFOUND = HR(0x80070490);
inline constexpr HRESULT RPC_E_CHANGED_MODE = HR(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HR(0x800401F0);

inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = HR(0x88890001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = HR(0x88890002);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = HR(0x88890003);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = HR(0x88890004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = HR(0x88890005);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = HR(0x88890006);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = HR(0x88890007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = HR(0x88890008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = HR(0x88890009);
inline constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = HR(0x8889000A);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = HR(0x88890010);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = HR(0x88890014);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = HR(0x08890001);

}  // namespace quorlex::platform::wasapi
