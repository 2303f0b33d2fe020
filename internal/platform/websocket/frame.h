// RFC 6455 frames, for both ends of a connection (package-private; the test
// peers use the server side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlex::platform::websocket::detail {

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

inline bool IsControl(uint8_t opcode) { return (opcode & 0x8) != 0; }

// One frame on the wire. A client masks (mask_key set), a server does not.
std::string EncodeFrame(uint8_t opcode, std::string_view payload, bool fin, std::optional<uint32_t> mask_key);

struct Frame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};

enum class ParseStatus { kFrame, kNeedMore, kProtocolError, kTooLarge };

// Takes the first whole frame off the front of `buf`. kNeedMore leaves buf
// alone. A data frame whose payload would exceed `max_payload` is kTooLarge
// before its payload has arrived. Reserved bits, unknown opcodes and
// malformed control frames are kProtocolError.
ParseStatus ParseFrame(std::string& buf, size_t max_payload, Frame* out, std::string* why);

// A close frame's payload: the code (big-endian) and the reason.
std::string ClosePayload(int code, std::string_view reason);
// 1005 (no status) for an empty payload.
int CloseCode(std::string_view payload);
std::string CloseReason(std::string_view payload);

}  // namespace quorlex::platform::websocket::detail
