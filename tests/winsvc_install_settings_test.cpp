// What install and setup ask Windows for. Wine accepts some of it without
// keeping it (recovery actions, the access descriptor, the firewall rule), so
// the request itself is checked here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The trustees of the access description's allowing entries whose rights
// hold that right's two letters ("RP": start, "WP": stop, "SD": delete).
std::vector<std::string> trusteesAllowed(const std::string& descriptor, const std::string& right) {
  std::vector<std::string> trustees;
  for (size_t open = descriptor.find('('); open != std::string::npos; open = descriptor.find('(', open + 1)) {
    const std::string entry = descriptor.substr(open + 1, descriptor.find(')', open) - open - 1);
    std::vector<std::string> fields;
    for (size_t start = 0, end; start <= entry.size(); start = end + 1) {
      end = std::min(entry.find(';', start), entry.size());
      fields.push_back(entry.substr(start, end - start));
    }
    if (fields.size() != 6 || fields[0] != "A") continue;
    for (size_t at = 0; at + 1 < fields[2].size(); at += 2) {
      if (fields[2].substr(at, 2) == right) trustees.push_back(fields[5]);
    }
  }
  return trustees;
}

// Interactive users (the tray) start and stop the service; a network logon
// (Authenticated Users, Everyone, Network) must not: any domain account could
// stop a shop's sales from another PC.
TEST(ServiceSettings, OnlyUsersAtThisPcMayStartAndStopAndOnlyAdministratorsChangeOrDelete) {
  using Trustees = std::vector<std::string>;
  EXPECT_EQ(trusteesAllowed(kServiceAccessDescriptor, "RP"), (Trustees{"SY", "BA", "IU"}));
  EXPECT_EQ(trusteesAllowed(kServiceAccessDescriptor, "WP"), (Trustees{"SY", "BA", "IU"}));
  EXPECT_EQ(trusteesAllowed(kServiceAccessDescriptor, "SD"), (Trustees{"BA"}));
  EXPECT_EQ(trusteesAllowed(kServiceAccessDescriptor, "WD"), (Trustees{"BA"}));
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
