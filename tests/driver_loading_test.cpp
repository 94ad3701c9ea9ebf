// Finding and loading the driver library, and what the binding does before
// and after: the simulator beside the test executable stands in for
// velmoext.dll, the partial driver for a library lacking procedures.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/dll_path.h"
#include "driver/driver_library.h"
#include "driver/result_codes.h"
#include "driver/velmo_ext.h"
#include "platform/dynamic_library.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "support/log_capture.h"
#include "support/scripted_file_access.h"
#include "support/shared_binding.h"
#include "support/simulator_harness.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

using testing::LogCapture;

const char* const kMissingWarning = "[DLL] VELMOEXT_DLL_PATH not found (%s) — falling back to exe-dir search";

std::filesystem::path besideExecutable() { return platform::executablePath().parent_path() / "velmoext.dll"; }

bool samePath(const std::string& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(platform::pathFromUtf8(a), b, ec);
}

TEST(DriverLoading, NothingIsCalledBeforeTheLibraryIsLoaded) {
  velmo::test::SimulatorHarness sim;
  VelmoExt ecr;

  EXPECT_FALSE(ecr.Loaded());
  EXPECT_EQ(ecr.DLLPath(), "");
  EXPECT_EQ(ecr.Version(), "not-loaded");
  EXPECT_EQ(ecr.lastErrorDetail(), 0);

  VelmoEcrSaleItem item{};
  item.UnitPrice = 100;
  VelmoEcrSaleTotals totals{};
  VelmoSaleReceipt receipt{};
  VelmoEcrVatData vat{};
  EXPECT_EQ(ecr.Initialize(1, "VLM000000001", "127.0.0.1", 59000, 3000), VelmoNotInitializedError);
  ecr.CloseAll();
  ActiveDeviceResult device = ecr.ActiveDevice();
  EXPECT_EQ(device.result, VelmoNotInitializedError);
  EXPECT_EQ(device.serial, "");
  EXPECT_EQ(ecr.Login(5000), VelmoNotInitializedError);
  EXPECT_EQ(ecr.SetCashierName(3000, "Kasiyer"), VelmoNotInitializedError);
  EXPECT_EQ(ecr.SetSaleType(3000, 0), VelmoNotInitializedError);
  EXPECT_EQ(ecr.StartSale(5000), VelmoNotInitializedError);
  EXPECT_EQ(ecr.AddSaleItem(10000, item, totals), VelmoNotInitializedError);
  EXPECT_EQ(ecr.AddPayment(1, 100), VelmoNotInitializedError);
  EXPECT_EQ(ecr.EndSale(4), VelmoNotInitializedError);
  EXPECT_EQ(ecr.CancelSale(5000), VelmoNotInitializedError);
  EcrSaleStateResult saleState = ecr.EcrSaleState(2000);
  EXPECT_EQ(saleState.ecrState, 0);
  EXPECT_EQ(saleState.saleState, 0);
  EXPECT_EQ(saleState.result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.EcrState(5000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.SetEcrStateCallback([](std::intptr_t, std::intptr_t) -> std::intptr_t { return 0; }),
            VelmoNotInitializedError);
  EXPECT_EQ(ecr.BlockEcrKeys(), VelmoNotInitializedError);
  EXPECT_EQ(ecr.UnblockEcrKeys(), VelmoNotInitializedError);
  KeyBlockingResult blocking = ecr.EcrKeyBlockingStatus(2000);
  EXPECT_FALSE(blocking.blocked);
  EXPECT_EQ(blocking.result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.ReceiptData(5000, receipt, totals), VelmoNotInitializedError);
  EXPECT_EQ(ecr.VatDataOfSale(3000, vat), VelmoNotInitializedError);
  EXPECT_EQ(ecr.SectionData(3000, item), VelmoNotInitializedError);
  EXPECT_EQ(ecr.CheckPrinterPaper(3000), VelmoNotInitializedError);
  EXPECT_EQ(ecr.CurrentZ(2000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.CurrentSlipNo(2000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.SaleLimit(2000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.LastZDateTime(2000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.EcrDateTime(2000).result, VelmoNotInitializedError);
  EXPECT_EQ(ecr.XReport(), VelmoNotInitializedError);
  EXPECT_EQ(ecr.ZReport(), VelmoNotInitializedError);
  EXPECT_EQ(totals.TotalAmount, 0u);

  EXPECT_TRUE(sim.journal().empty()) << "the library was called before it was loaded";
}

TEST(DriverLoading, ConfiguredPathWinsOverTheLibraryBesideTheExecutable) {
  ASSERT_TRUE(std::filesystem::exists(besideExecutable()));
  LogCapture log;

  VelmoExt ecr(VELMO_PARTIAL_DRIVER);
  EXPECT_TRUE(ecr.Load().ok());

  EXPECT_TRUE(ecr.Loaded());
  EXPECT_EQ(ecr.DLLPath(), VELMO_PARTIAL_DRIVER);
  EXPECT_EQ(ecr.Version(), "partial-driver 1.0");
  EXPECT_EQ(log.count(std::string("[DLL] loaded from ") + VELMO_PARTIAL_DRIVER + " version=partial-driver 1.0"), 1u);
  EXPECT_EQ(log.count("VELMOEXT_DLL_PATH not found"), 0u);
}

// The service runs as SYSTEM: a library others may replace, or put their
// own library beside, is never loaded. Only the seam shows Windows' access
// lists (wine keeps none), so they are scripted here.
TEST(DriverLoading, ALibraryOthersMayChangeIsRefusedAndNothingIsLoaded) {
  // As the binding checks it: by its absolute path (on Windows a build path
  // such as /work/build/... gains its drive).
  const std::filesystem::path library = std::filesystem::absolute(platform::pathFromUtf8(VELMO_PARTIAL_DRIVER));
  struct Case {
    const char* what;
    std::filesystem::path writable;
    platform::AccessEntry writer;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a folder every signed-in user may change (a maker's folder below C:)", library.parent_path(),
       {testing::kAuthenticatedUsersSid, true, testing::kModify},
       platform::pathToUtf8(library.parent_path()) + " may be changed by S-1-5-11"},
      {"a file a cashier copied in and owns", library, {"S-1-5-21-1-2-3-1005", true, 0x00040000},
       platform::pathToUtf8(library) + " may be changed by S-1-5-21-1-2-3-1005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScriptedFileAccess access;
    access.byPath[c.writable] = {{platform::kAdministratorsSid, true, testing::kFullControl}, c.writer};
    LogCapture log;
    VelmoExt ecr(VELMO_PARTIAL_DRIVER, access);

    Status loaded = ecr.Load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("velmoext.dll refused: " + c.refusal + ", not only by administrators"),
              std::string::npos)
        << loaded.message();
    EXPECT_FALSE(ecr.Loaded());
    EXPECT_EQ(ecr.DLLPath(), "");
    EXPECT_EQ(log.count("[DLL] loaded from "), 0u);
  }

  testing::ScriptedFileAccess locked;
  VelmoExt ecr(VELMO_PARTIAL_DRIVER, locked);
  EXPECT_TRUE(ecr.Load().ok());
  EXPECT_EQ(locked.asked, (std::vector<std::filesystem::path>{library.parent_path(), library}));
}

TEST(DriverLoading, MissingConfiguredPathWarnsAndFallsBackBesideTheExecutable) {
  velmo::test::SimulatorHarness sim;
  testing::TempDir dir;
  const std::string missing = platform::pathToUtf8(dir / "nowhere" / "velmoext.dll");
  LogCapture log;

  VelmoExt ecr(missing);
  EXPECT_TRUE(ecr.Load().ok());

  EXPECT_TRUE(samePath(ecr.DLLPath(), besideExecutable())) << ecr.DLLPath();
  EXPECT_EQ(log.count(formatText(kMissingWarning, missing.c_str())), 1u);
  EXPECT_EQ(log.count("[DLL] loaded from " + ecr.DLLPath() + " version=VelmoExt Simulator"), 1u);

  // Loaded for good: a second load neither searches, nor loads, nor logs.
  const size_t linesAfterLoad = log.messages().size();
  EXPECT_TRUE(ecr.Load().ok());
  EXPECT_EQ(log.messages().size(), linesAfterLoad);
}

TEST(DriverLoading, UnloadableFileFailsAndALaterLoadTriesAgain) {
  testing::TempDir dir;
  const std::filesystem::path bogus = dir / "velmoext.dll";
  std::ofstream(bogus) << "not a library";
  VelmoExt ecr(platform::pathToUtf8(bogus));

  {
    Status loaded = ecr.Load();
    ASSERT_FALSE(loaded.ok());
    const std::string& error = loaded.message();
    EXPECT_EQ(error.rfind("load velmoext.dll: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("load velmoext.dll: ").size());
    EXPECT_FALSE(ecr.Loaded());
    EXPECT_EQ(ecr.DLLPath(), "");
    EXPECT_EQ(ecr.Login(5000), VelmoNotInitializedError);
  }

  // The right library put in place afterwards is picked up by the next load.
  std::filesystem::copy_file(VELMO_PARTIAL_DRIVER, bogus, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(ecr.Load().ok());
  EXPECT_EQ(ecr.Login(4321), static_cast<VelmoExtError>(4321));
}

// The version is read once, while loading: each case loads the simulator
// afresh into a binding of its own.
TEST(DriverLoading, VersionTextIsCutAtItsBoundAndEmptyReadsUnknown) {
  velmo::test::SimulatorHarness sim;
  const std::string simulator = (std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll").string();
  const struct {
    nlohmann::json version;
    std::string expected;
  } cases[] = {
      {std::string(5000, 'v'), std::string(4097, 'v')},
      {std::string(4096, 'w'), std::string(4096, 'w')},
      {nullptr, "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    sim.writeScenario({{"version", c.version}});
    VelmoExt ecr(simulator);
    ASSERT_TRUE(ecr.Load().ok());
    EXPECT_EQ(ecr.Version(), c.expected);
  }
}

// A procedure's export name as the table has it is the one the library
// exports: a misspelt name would only show when the call is first made.
TEST(DriverLoading, EveryProcedureOfTheTableIsFoundInTheLibraryByItsName) {
  Result<platform::LibraryHandle> library =
      platform::openLibrary(std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll");
  ASSERT_TRUE(library.ok()) << library.status().message();
  for (const Procedure& procedure : kProcedures) {
    EXPECT_NE(platform::librarySymbol(*library, procedure.exportName), nullptr) << procedure.exportName;
  }
}

// A health check must never queue behind a register call that takes long.
TEST(DriverLoading, TheVersionIsAnsweredWithoutADriverCall) {
  velmo::test::SimulatorHarness sim;
  VelmoExt& ecr = testing::sharedBinding();
  const size_t callsBefore = sim.journal().size();
  sim.writeScenario({{"version", "changed after loading"}});
  EXPECT_NE(ecr.Version(), "changed after loading");
  EXPECT_EQ(sim.journal().size(), callsBefore);
}

TEST(DriverLoading, MissingProcedureIsRecoveredAndTheNextCallRuns) {
  VelmoExt ecr(VELMO_PARTIAL_DRIVER);
  ASSERT_TRUE(ecr.Load().ok());
  LogCapture log;

  // The caller is released with a failure naming the procedure and the
  // holders as they were made.
  VelmoExtError x = ecr.XReport();
  EXPECT_NE(x, VelmoNoError);
  EXPECT_EQ(x, missingProcedureResult(Proc::xReport));
  EXPECT_EQ(to_string(x), "velmoext_x_report is missing from the driver library");
  CounterReading z = ecr.CurrentZ(2000);
  EXPECT_EQ(z.result, missingProcedureResult(Proc::currentZ));
  EXPECT_EQ(z.value, 0u);

  const std::string recovered = "[DLL] worker panic recovered: ";
  EXPECT_EQ(log.count(recovered + "procedure velmoext_x_report not exported by " + VELMO_PARTIAL_DRIVER), 1u);
  EXPECT_EQ(log.count(recovered + "procedure velmoext_current_z not exported by " + VELMO_PARTIAL_DRIVER), 1u);

  EXPECT_EQ(ecr.Login(1234), static_cast<VelmoExtError>(1234));
  EXPECT_EQ(ecr.lastErrorDetail(), 521);
  EXPECT_EQ(log.count(recovered), 2u);
}

// A call that answers nothing (closing the link) to a procedure the library
// lacks is only noted; the next call still runs.
TEST(DriverLoading, AMissingProcedureWithoutAnAnswerIsOnlyNoted) {
  VelmoExt ecr(VELMO_PARTIAL_DRIVER);
  ASSERT_TRUE(ecr.Load().ok());
  LogCapture log;

  ecr.CloseAll();
  EXPECT_EQ(log.count(std::string("[DLL] worker panic recovered: procedure velmoext_close_all not exported by ") +
                      VELMO_PARTIAL_DRIVER),
            1u);
  EXPECT_EQ(ecr.Login(77), static_cast<VelmoExtError>(77));
}

}  // namespace
}  // namespace velmo
