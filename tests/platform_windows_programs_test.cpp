// The operating system's own programs and the registry as the Windows build
// reaches them (the 64-bit build under wine64; the shipped 32-bit one in the
// test guest, under WoW64 and on 32-bit Windows).

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/utf8_path.h"
#include "platform/windows/wide_text.h"

namespace velmo {
namespace {

TEST(SystemPrograms, AreNamedByTheirPathInTheSystemFolder) {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  for (const char* name : {"netsh.exe", "sc.exe", "taskkill.exe"}) {
    std::filesystem::path program = platform::systemProgram(name);
    EXPECT_TRUE(program.is_absolute()) << platform::pathToUtf8(program);
    EXPECT_EQ(program.parent_path(), std::filesystem::path(std::wstring(folder, length)));
    EXPECT_EQ(platform::pathToUtf8(program.filename()), name);
  }
}

// Windows would look for a bare name in this program's own folder first.
TEST(SystemPrograms, ABareNameIsNeverStarted) {
  Result<platform::ProcessOutcome> ran = platform::runProcess("sc.exe", {"query"});
  ASSERT_FALSE(ran.ok());
  EXPECT_NE(ran.status().message().find("a program is started only by its full path"), std::string::npos);
  EXPECT_FALSE(platform::startProcess("notepad.exe", {}).ok());
  EXPECT_FALSE(platform::startUnelevated("notepad.exe", {}).ok());
}

TEST(SystemPrograms, TheirOutputReachesTheLogAsUtf8) {
  // "Gü" in the OEM code page of this system, as sc.exe would print it.
  const std::wstring wide = L"G\u00fc";
  char oem[8] = {};
  BOOL lost = FALSE;
  int length = WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), 2, oem, sizeof oem, nullptr, &lost);
  ASSERT_EQ(length, 2);
  if (lost) GTEST_SKIP() << "this OEM code page has no ü";
  EXPECT_EQ(platform::fromOemCodePage(std::string(oem, 2)), "Gü");
}

// Only 64-bit Windows keeps a second, 32-bit view (WOW6432Node); on 32-bit
// Windows both names reach the one registry there is.
bool registryHasTwoViews() {
#ifdef _WIN64
  return true;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The program is 32-bit; the values it writes must land in the view the
// machine's own (64-bit) tools read, never in WOW6432Node.
TEST(Registry, ValuesLandInTheMachinesOwnView) {
  const std::string key = "Software\\VelmoSidecarViewTest";
  ASSERT_TRUE(platform::setRegistryText(platform::RegistryHive::kLocalMachine, key, "Probe", "x").ok());

  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\VelmoSidecarViewTest", 0, KEY_READ | KEY_WOW64_64KEY, &opened),
            ERROR_SUCCESS);
  if (opened != nullptr) RegCloseKey(opened);
  opened = nullptr;
  if (registryHasTwoViews()) {
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\VelmoSidecarViewTest", 0,
                            KEY_READ | KEY_WOW64_32KEY, &opened),
              ERROR_SUCCESS)
        << "written to WOW6432Node";
  }
  if (opened != nullptr) RegCloseKey(opened);
  EXPECT_TRUE(platform::registryKeyExists(platform::RegistryHive::kLocalMachine, key));
  EXPECT_EQ(platform::readRegistryText(platform::RegistryHive::kLocalMachine, key, "Probe").value(), "x");
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\VelmoSidecarViewTest", KEY_WOW64_64KEY, 0);
}

}  // namespace
}  // namespace velmo
#endif
