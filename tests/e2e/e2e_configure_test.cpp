// "configure", the command the MSI runs with its API_KEY and SIDECAR_PORT:
// the real program writes them into the .env beside it, keeps every other
// line, serves with them at its next start, and refuses a bad port or a key
// shorter than 16 characters with status 1 and the file untouched.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>

#include "e2e/sidecar_process.h"

namespace velmo::testing {
namespace {

std::string envText(const SidecarProcess& sidecar) {
  std::ifstream in(sidecar.folder() / ".env", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Configure, WritesTheInstallersSettingsAndTheProgramServesWithThem) {
  SidecarProcess sidecar;
  sidecar.unsetEnv("VELMO_ZEL4_BRIDGE_API_KEY");
  sidecar.unsetEnv("SIDECAR_PORT");
  std::ofstream(sidecar.folder() / ".env", std::ios::binary) << "LISTEN_ADDR=127.0.0.1\r\nSIDECAR_PORT=1\r\n";
  const std::string port = std::to_string(sidecar.port());

  ASSERT_EQ(sidecar.runToExit({"configure", "--api-key", "msi-key-0123456789", "--port", port}), 0) << sidecar.log();
  EXPECT_EQ(envText(sidecar), "LISTEN_ADDR=127.0.0.1\r\nSIDECAR_PORT=" + port + "\r\nVELMO_ZEL4_BRIDGE_API_KEY=msi-key-0123456789\r\n");
  EXPECT_NE(sidecar.log().find("VELMO_ZEL4_BRIDGE_API_KEY set, SIDECAR_PORT=" + port), std::string::npos)
      << sidecar.log();
  EXPECT_EQ(sidecar.log().find("msi-key-0123456789"), std::string::npos) << "the key is never logged";

  // Empty values, as an installer passes properties nobody set: nothing changes.
  const std::string before = envText(sidecar);
  ASSERT_EQ(sidecar.runToExit({"configure", "--api-key", "", "--port", ""}), 0) << sidecar.log();
  EXPECT_EQ(envText(sidecar), before);
  EXPECT_EQ(sidecar.runToExit({"configure", "--api-key", "other", "--port", "70000"}), 1);
  EXPECT_EQ(envText(sidecar), before);
  EXPECT_NE(sidecar.log().find("is not a whole number from 1 to 65535"), std::string::npos) << sidecar.log();
  // A key anyone could guess is not set; the one in force stays.
  EXPECT_EQ(sidecar.runToExit({"configure", "--api-key", "short-key", "--port", ""}), 1);
  EXPECT_EQ(envText(sidecar), before);
  EXPECT_NE(sidecar.log().find("the key has 9 characters; a new key needs at least 16"), std::string::npos)
      << sidecar.log();

  sidecar.start();
  httplib::Client client("127.0.0.1", sidecar.port());
  auto health = client.Get("/api/health", {{"Authorization", "Bearer msi-key-0123456789"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
}

// A link planted under the name of the file being staged would have the new
// text (the key with it) written wherever it points: the staged file is made
// anew beside the .env, and the link's target stays as it was.
TEST(Configure, ALinkPlantedUnderTheStagedNameIsNotFollowed) {
  SidecarProcess sidecar;
  const std::filesystem::path elsewhere = sidecar.folder() / "elsewhere.txt";
  std::ofstream(elsewhere, std::ios::binary) << "not yours\n";
  std::filesystem::create_symlink(elsewhere, sidecar.folder() / ".env.new");
  const std::string port = std::to_string(sidecar.port());

  ASSERT_EQ(sidecar.runToExit({"configure", "--api-key", "planted-link-key-0001", "--port", port}), 0) << sidecar.log();
  std::ifstream in(elsewhere, std::ios::binary);
  std::ostringstream target;
  target << in.rdbuf();
  EXPECT_EQ(target.str(), "not yours\n");
  EXPECT_EQ(envText(sidecar), "SIDECAR_PORT=" + port + "\r\nVELMO_ZEL4_BRIDGE_API_KEY=planted-link-key-0001\r\n");
  EXPECT_FALSE(std::filesystem::is_symlink(sidecar.folder() / ".env"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sidecar.folder() / ".env.new")));
}

}  // namespace
}  // namespace velmo::testing
