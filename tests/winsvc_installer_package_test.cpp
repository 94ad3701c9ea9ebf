// The Windows Installer package (packaging/velmo-zel4-sidecar.wxs) does some
// of setup's work with its own tables: the firewall rule, the tray's logon
// start and the service it stops and removes must be the very ones the
// program makes, or an upgrade would leave the old ones behind.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "winsvc/service_commands.h"
#include "winsvc/setup.h"

namespace velmo {
namespace {

std::string packageDescription() {
  std::ifstream in(std::string(VELMO_SOURCE_DIR) + "/packaging/velmo-zel4-sidecar.wxs", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An argument as a command line in the package's XML writes it: quoted when
// it holds a space, or the install folder, whose name holds spaces.
std::string quotedInXml(const std::string& argument) {
  const bool quoted = argument.find(' ') != std::string::npos || argument.find("[INSTALLDIR]") != std::string::npos;
  return quoted ? "&quot;" + argument + "&quot;" : argument;
}

TEST(InstallerPackage, NamesTheProgramsOwnFirewallRuleTrayStartAndService) {
  const std::string wxs = packageDescription();
  ASSERT_FALSE(wxs.empty()) << "packaging/velmo-zel4-sidecar.wxs not found under " << VELMO_SOURCE_DIR;

  const std::vector<std::string> add = firewallAddArguments("[INSTALLDIR]velmo-zel4-sidecar.exe");
  std::string addCommand;
  for (const std::string& argument : add) addCommand += (addCommand.empty() ? "" : " ") + quotedInXml(argument);
  EXPECT_NE(wxs.find("ExeCommand=\"" + addCommand + "\""), std::string::npos) << addCommand;
  const std::string& ruleName = add.at(4);
  ASSERT_EQ(ruleName.rfind("name=", 0), 0u);
  EXPECT_NE(wxs.find("ExeCommand=\"advfirewall firewall delete rule " + quotedInXml(ruleName) + "\""),
            std::string::npos);

  EXPECT_NE(wxs.find("Name=\"" + std::string(kTrayAutostartValue) + "\" Type=\"string\""), std::string::npos);
  EXPECT_NE(wxs.find("Value=\"&quot;[INSTALLDIR]velmo-zel4-sidecar.exe&quot; tray\""), std::string::npos);
  EXPECT_NE(wxs.find("<ServiceControl Id=\"SidecarService\" Name=\"" + std::string(kServiceName) + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace velmo
