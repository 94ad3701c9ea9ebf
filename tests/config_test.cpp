// The configuration is read before the log is open (the tray that watches the
// service never opens one); what it has to say waits for the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace velmo {
namespace {

TEST(ConfigReading, ASettingNotTakenIsLoggedOnlyWhenAskedNotWhileReading) {
  testing::ScopedEnv addr("LISTEN_ADDR", "kasa-pc");
  testing::LogCapture log;

  const Config config = readConfig("velmo-zel4-sidecar");
  EXPECT_EQ(config.pairing.listenAddr, "");
  EXPECT_TRUE(log.messages().empty());

  logIgnoredSettings(config);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[CONFIG] LISTEN_ADDR ignored: \"kasa-pc\" is not a dotted IPv4 address"});
}

}  // namespace
}  // namespace velmo
