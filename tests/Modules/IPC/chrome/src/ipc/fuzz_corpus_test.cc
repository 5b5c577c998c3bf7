// Replays the committed fuzz corpus through the fuzzer's own entry function,
// so that a regression shows in every build, also without clang.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/channel_reader_fuzz.h"

namespace {

TEST(FuzzCorpusTest, ChannelReaderCorpusReplays) {
  const std::filesystem::path dir =
      std::filesystem::path(ZUVO_FUZZ_CORPUS_DIR) / "channel_reader_fuzzer";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path(), std::ios::binary);
    ASSERT_TRUE(file) << entry.path();
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    EXPECT_TRUE(zuvo_fuzz::RunChannelReaderInput(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    any = true;
  }
  EXPECT_TRUE(any) << "empty corpus in " << dir;
}

}  // namespace
