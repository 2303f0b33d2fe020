#include "internal/platform/websocket/frame.h"

#include <cstring>

namespace quorlex::platform::websocket::detail {

std::string EncodeFrame(uint8_t opcode, std::string_view payload, bool fin, std::optional<uint32_t> mask_key) {
  std::string out;
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F)));
  uint8_t mask_bit = mask_key ? 0x80 : 0;
  size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(static_cast<uint64_t>(n) >> shift));
  }
  if (!mask_key) {
    out.append(payload);
    return out;
  }
  uint8_t key[4] = {static_cast<uint8_t>(*mask_key >> 24), static_cast<uint8_t>(*mask_key >> 16),
                    static_cast<uint8_t>(*mask_key >> 8), static_cast<uint8_t>(*mask_key)};
  out.append(reinterpret_cast<const char*>(key), 4);
  size_t start = out.size();
  out.append(payload);
  char* p = out.data() + start;
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(p[i] ^ key[i & 3]);
  return out;
}

ParseStatus ParseFrame(std::string& buf, size_t max_payload, Frame* out, std::string* why) {
  if (buf.size() < 2) return ParseStatus::kNeedMore;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(buf[i]); };
  uint8_t b0 = byte(0), b1 = byte(1);
  if (b0 & 0x70) {
    *why = "reserved bits set";
    return ParseStatus::kProtocolError;
  }
  uint8_t opcode = b0 & 0x0F;
  if (!(opcode <= kBinary || (opcode >= kClose && opcode <= kPong))) {
    *why = "unknown opcode " + std::to_string(opcode);
    return ParseStatus::kProtocolError;
  }
  bool fin = b0 & 0x80;
  bool masked = b1 & 0x80;
  uint64_t len = b1 & 0x7F;
  size_t pos = 2;
  if (len == 126) {
    if (buf.size() < 4) return ParseStatus::kNeedMore;
    len = (uint64_t{byte(2)} << 8) | byte(3);
    pos = 4;
  } else if (len == 127) {
    if (buf.size() < 10) return ParseStatus::kNeedMore;
    len = 0;
    for (size_t i = 2; i < 10; ++i) len = (len << 8) | byte(i);
    pos = 10;
  }
  if (IsControl(opcode) && (len > 125 || !fin)) {
    *why = "malformed control frame";
    return ParseStatus::kProtocolError;
  }
  if (!IsControl(opcode) && len > max_payload) return ParseStatus::kTooLarge;
  uint8_t key[4] = {};
  if (masked) {
    if (buf.size() < pos + 4) return ParseStatus::kNeedMore;
    std::memcpy(key, buf.data() + pos, 4);
    pos += 4;
  }
  if (buf.size() - pos < len) return ParseStatus::kNeedMore;
  out->fin = fin;
  out->opcode = opcode;
  out->masked = masked;
  out->payload.assign(buf, pos, static_cast<size_t>(len));
  if (masked) {
    for (size_t i = 0; i < out->payload.size(); ++i) out->payload[i] = static_cast<char>(out->payload[i] ^ key[i & 3]);
  }
  buf.erase(0, pos + static_cast<size_t>(len));
  return ParseStatus::kFrame;
}

std::string ClosePayload(int code, std::string_view reason) {
  std::string out;
  out.push_back(static_cast<char>((code >> 8) & 0xFF));
  out.push_back(static_cast<char>(code & 0xFF));
  out.append(reason.substr(0, 123));
  return out;
}

int CloseCode(std::string_view payload) {
  if (payload.size() < 2) return 1005;
  return (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
}

std::string CloseReason(std::string_view payload) {
  return payload.size() <= 2 ? std::string() : std::string(payload.substr(2));
}

}  // namespace quorlex::platform::websocket::detail
