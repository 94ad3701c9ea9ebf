// What install and setup ask Windows for. Wine accepts some of it without
// keeping it (recovery actions, the access descriptor, the firewall rule), so
// the request itself is checked here.

#include <gtest/gtest.h>

#include "platform/process.h"
#include "winsvc/service_commands.h"
#include "winsvc/setup.h"

namespace velmo {
namespace {

using std::chrono::seconds;

TEST(ServiceSettings, TheServiceRestartsAfterEachCrashAndStartsWithNoCommandWord) {
  platform::ServiceConfig config = sidecarServiceConfig("C:\\Kasa\\velmo-zel4-sidecar.exe");
  EXPECT_EQ(config.name, "DozarAdi4Sidecar");
  EXPECT_EQ(config.displayName, "Velmo ZEL4 Sidecar");
  EXPECT_EQ(config.description,
            "On-prem HTTP bridge between TORVA Proxy and the Velmo ZEL4 fiscal ECR (velmoext.dll). Auto-restarts on "
            "crash via SCM recovery.");
  EXPECT_EQ(config.commandLine, "C:\\Kasa\\velmo-zel4-sidecar.exe");
  ASSERT_EQ(config.recovery.size(), 3u);
  EXPECT_EQ(config.recovery[0].delay, seconds(30));
  EXPECT_EQ(config.recovery[1].delay, seconds(30));
  EXPECT_EQ(config.recovery[2].delay, seconds(60));
  EXPECT_EQ(config.failureCountReset, seconds(86400));
}

TEST(ServiceSettings, AProgramPathWithASpaceIsQuoted) {
  EXPECT_EQ(sidecarServiceConfig("C:\\Program Files\\Kasa\\velmo-zel4-sidecar.exe").commandLine,
            "\"C:\\Program Files\\Kasa\\velmo-zel4-sidecar.exe\"");
}

TEST(ServiceSettings, UsersMayStartAndStopButOnlyAdministratorsChangeOrDelete) {
  EXPECT_STREQ(kServiceAccessDescriptor,
               "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPLORC;;;IU)"
               "(A;;CCLCSWRPWPLORC;;;AU)(A;;CCLCSWLOCRRC;;;SU)");
}

TEST(ServiceSettings, TheFirewallRuleReachesNetshWithTheProgramPathAsOneArgument) {
  const std::string line =
      platform::windowsCommandLine("netsh", firewallAddArguments("C:\\Program Files\\Kasa\\velmo-zel4-sidecar.exe"));
  EXPECT_EQ(line,
            "netsh advfirewall firewall add rule \"name=TORVA Velmo ZEL4 Sidecar\" dir=in action=allow "
            "\"program=C:\\Program Files\\Kasa\\velmo-zel4-sidecar.exe\" enable=yes profile=any");
}

}  // namespace
}  // namespace velmo
