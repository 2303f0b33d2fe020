/*
 * Checks how the machine's memory size is parsed from meminfo text, read from a file, and replaced
 * by a source that the test installs.
 */
#include <gtest/gtest.h>

#include "internal/platform/sysmem/sysmem.h"
#include "tests/support/temp_dir.h"
#include "internal/base/files.h"

namespace quorlex::platform::sysmem {
namespace {

// "kB" means 1024 bytes and a number without a unit counts as bytes. The line may stand anywhere,
// but a bad number, another unit or a missing value gives no result.
TEST(Sysmem, ParseMemTotal) {
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"MemTotal:       24680700 kB\nMemFree:  1 kB\n", 24680700ULL * 1024},
      {"MemFree:  1 kB\nMemTotal: 16 kB", 16 * 1024},
      {"MemTotal: 512", 512},
      {"MemTotal: 12x kB", std::nullopt},
      {"MemTotal: 12 MB", std::nullopt},
      {"MemTotal:", std::nullopt},
      {"MemFree: 1 kB", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMemTotal(c.text), c.bytes);
  }
}

TEST(Sysmem, ReadsThisMachineAndFiles) {
  auto total = ReadMemTotal();
  ASSERT_TRUE(total.has_value());
  EXPECT_GT(*total, 64ULL * 1024 * 1024);

  testing::TempDir dir;
  ASSERT_TRUE(base::WriteFile(dir.Join("meminfo"), "MemTotal: 2048 kB\n"));
  EXPECT_EQ(ReadMemTotal(dir.Join("meminfo")), 2048u * 1024);
  EXPECT_EQ(ReadMemTotal(dir.Join("missing")), std::nullopt);
}

TEST(Sysmem, SourceCanBeReplacedAndRestored) {
  SetSource([] { return std::optional<uint64_t>(12345); });
  EXPECT_EQ(TotalBytes(), 12345u);
  SetSource([] { return std::optional<uint64_t>(); });
  EXPECT_EQ(TotalBytes(), std::nullopt);
  // The source is shared by the process; null brings back the real reading, so later callers are
  // not left with the fake.
  SetSource(nullptr);
  EXPECT_EQ(TotalBytes(), ReadMemTotal());
}

}  // namespace
}  // namespace quorlex::platform::sysmem
