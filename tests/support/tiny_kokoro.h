// A tiny Kokoro-format voice model for sherpa-onnx, generated once per test
// program with Debian's python3-onnx (tests/fixtures/make_tiny_kokoro.py).
// For N tokens at speed s it speaks floor(N * 600 / s) samples of a 0.3 sine
// at 24 000 Hz: 440 Hz for speaker 0, 660 Hz for speaker 1.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace quorlex::testing {

inline constexpr int kTinyKokoroRate = 24000;
inline constexpr double kTinyKokoroTones[] = {440.0, 660.0};

// Writes the model's five files into folder.
base::Result<void> MakeTinyKokoro(const std::string& folder);

// A folder holding the model, made on first use and removed at exit; empty
// with the failure reported through GoogleTest when it cannot be made.
const std::string& TinyKokoroDir();

}  // namespace quorlex::testing
