#include "client/main/clipboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/main/testing/agent_process.h"

namespace agent {
namespace {

TEST(Clipboard, GivesTheTextExactlyOnStandardInput) {
  testing::TempDir dir;
  std::string script = dir.path() + "/copy";
  std::string got = dir.path() + "/got";
  std::ofstream(script) << "#!/bin/sh\ncat > '" << got << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(copyToClipboard("vk_key", script).ok());
  std::ifstream in(got);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "vk_key");  // no line end added
}

TEST(Clipboard, MissingOrFailingProgramIsAFailure) {
  EXPECT_FALSE(copyToClipboard("x", "/nonexistent/pbcopy").ok());
  EXPECT_FALSE(copyToClipboard("x", "/bin/false").ok());
}

}  // namespace
}  // namespace agent
