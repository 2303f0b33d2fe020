// Tests that need a real component (PulseAudio, the keyring, an X display)
// call QUORLEX_REQUIRE_SERVICE. scripts/test.sh starts the components and sets
// QUORLEX_REQUIRE_SERVICES=1, so there a missing component fails the test;
// in a bare ctest run the test is skipped instead.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#define QUORLEX_REQUIRE_SERVICE(flag)                                                    \
  do {                                                                                   \
    if (!std::getenv(flag)) {                                                            \
      if (std::getenv("QUORLEX_REQUIRE_SERVICES")) FAIL() << flag " is not available";   \
      GTEST_SKIP() << flag " is not available (run scripts/test.sh)";                    \
    }                                                                                    \
  } while (0)

#define QUORLEX_REQUIRE_PULSE() QUORLEX_REQUIRE_SERVICE("QUORLEX_TEST_PULSE")
#define QUORLEX_REQUIRE_KEYRING() QUORLEX_REQUIRE_SERVICE("QUORLEX_TEST_KEYRING")
#define QUORLEX_REQUIRE_X11() QUORLEX_REQUIRE_SERVICE("QUORLEX_TEST_X11")
