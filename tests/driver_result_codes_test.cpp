/*
 * Pins down how driver result numbers become names, classifications, failure records and JSON
 * text. A table of numbers and expected outcomes drives the checks of to_string and classify,
 * while detail codes are checked first alone and then joined to a result. Later tests follow one
 * failure from failureFromVelmoErrDetail or localFailure through ClientFailure into SaleResult or
 * PairResult, and compare the dumped JSON character by character. Key order, number format and
 * left-out fields are therefore part of what is fixed here. The tests share only the constant
 * table, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "app/replies.h"
#include "driver/driver_library.h"
#include "driver/result_codes.h"
#include "ecr/failure.h"

namespace velmo {
namespace {

struct ResultRow {
  // Held as a plain integer because the table also has numbers that name no result. The rows
  // around the missing-procedure block fix its ends: 2147418111 lies just below version, so
  // version is 2147418112, and 2147418147 just above blockStatus, so blockStatus is 2147418146.
  std::int32_t value;
  const char* name;
  // Several results share one code: 3, 4, 5 and 16 all give VZ4_INVALID_ARG. Success has an empty
  // code.
  const char* code;
  // Cannot be derived from the code: 15 and 18 are both VZ4_GENERAL, but only 15 may be retried.
  bool retryable;
};

// The whole table as the register maker documents it, plus values outside it.
const ResultRow kResultRows[] = {
    {0, "VelmoNoError", "", false},
    {1, "VelmoNotInitializedError", "VZ4_NOT_PAIRED", false},
    {2, "VelmoConnectionError", "VZ4_CONNECTION", true},
    {3, "VelmoNullArgumentError", "VZ4_INVALID_ARG", false},
    {4, "VelmoInvalidArgumentError", "VZ4_INVALID_ARG", false},
    {5, "VelmoMessageParsingError", "VZ4_INVALID_ARG", false},
    {6, "VelmoInvalidEcrStateError", "VZ4_INVALID_STATE", true},
    {7, "VelmoInvalidSaleStateError", "VZ4_INVALID_STATE", true},
    {8, "VelmoInvalidOperationError", "VZ4_INVALID_OPERATION", false},
    {9, "VelmoNoPrinterPaperError", "VZ4_NO_PAPER", true},
    {10, "DozarAdi4PairingError", "VZ4_PAIRING", false},
    {11, "DozarAdi4EncryptionError", "VZ4_PAIRING", false},
    {12, "DozarAdi4PacketError", "VZ4_PAIRING", false},
    {13, "DozarAdi4ApplicationHashError", "VZ4_PAIRING", false},
    {14, "VelmoExternalPrinterError", "VZ4_NO_PAPER", true},
    {15, "VelmoReportPrintingError", "VZ4_GENERAL", true},
    {16, "VelmoPayloadSizeError", "VZ4_INVALID_ARG", false},
    {17, "VelmoTsmConnectionError", "VZ4_CONNECTION", true},
    {18, "VelmoExtError(18)", "VZ4_GENERAL", false},
    {255, "VelmoExtError(255)", "VZ4_GENERAL", false},
    {-1, "VelmoExtError(-1)", "VZ4_GENERAL", false},
    {INT32_MIN, "VelmoExtError(-2147483648)", "VZ4_GENERAL", false},
    {INT32_MAX, "VelmoExtError(2147483647)", "VZ4_GENERAL", false},
    // The binding's own results for procedures the library lacks, one per procedure.
    {missingProcedureResult(Proc::version), "velmoext_version is missing from the driver library", "VZ4_DLL", false},
    {missingProcedureResult(Proc::xReport), "velmoext_x_report is missing from the driver library", "VZ4_DLL", false},
    {missingProcedureResult(Proc::blockStatus), "velmoext_ecr_key_blocking_status is missing from the driver library",
     "VZ4_DLL", false},
    {missingProcedureResult(Proc::version) - 1, "VelmoExtError(2147418111)", "VZ4_GENERAL", false},
    {missingProcedureResult(Proc::blockStatus) + 1, "VelmoExtError(2147418147)", "VZ4_GENERAL", false},
};

TEST(DriverResultCodes, NamesAndClassificationFollowTheTable) {
  for (const ResultRow& row : kResultRows) {
    SCOPED_TRACE(row.value);
    auto result = static_cast<VelmoExtError>(row.value);
    EXPECT_EQ(to_string(result), row.name);
    Classification c = classify(result);
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.retryable, row.retryable);
  }
}

TEST(DriverResultCodes, PredicatesPickExactlyTheirResults) {
  // Runs past both ends of the named results 0 to 17, so a predicate that also takes in a
  // neighbour or an unknown number fails.
  for (std::int32_t value = -2; value <= 20; ++value) {
    SCOPED_TRACE(value);
    auto result = static_cast<VelmoExtError>(value);
    EXPECT_EQ(isConnectionError(result), value == 2 || value == 17);
    // Differs from isConnectionError by result 1 alone, the one classified as VZ4_NOT_PAIRED.
    EXPECT_EQ(isConnectionOrInitError(result), value == 1 || value == 2 || value == 17);
    EXPECT_EQ(isNoPaper(result), value == 9 || value == 14);
  }
}

TEST(DriverResultCodes, DetailNamesCoverExactly512To521) {
  const char* named[] = {"NotConnectedToDevice", "AddressInUse",   "HostNotFound",      "RemoteHostClosed",
                         "SocketAccess",         "SocketTimeout",  "SocketResource",    "ConnectionRefused",
                         "OtherSocketError",     "InvalidHandle"};
  // The array is in code order, so index 5 stands for 512 + 5 = 517, SocketTimeout. Inserting a
  // name in the middle would shift every later one.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(detailName(512 + i), named[i]);
  EXPECT_EQ(detailName(511), "detail(511)");
  EXPECT_EQ(detailName(522), "detail(522)");
  EXPECT_EQ(detailName(0), "detail(0)");
  EXPECT_EQ(detailName(-512), "detail(-512)");
  // The lowest 32-bit value has no positive counterpart in 32 bits, so text made by negating first
  // would break here.
  EXPECT_EQ(detailName(INT32_MIN), "detail(-2147483648)");
}

TEST(DriverResultCodes, ResultWithDetailIsOkOnlyForSuccess) {
  // 517 is a named detail, yet a successful result ignores it.
  EXPECT_EQ(resultWithDetail(VelmoNoError, 517), "OK");
  // A zero detail is still written here, unlike in failureFromVelmoErrDetail, which leaves it out.
  EXPECT_EQ(resultWithDetail(VelmoConnectionError, 0), "VelmoConnectionError detail=detail(0)");
  EXPECT_EQ(resultWithDetail(VelmoConnectionError, 517), "VelmoConnectionError detail=SocketTimeout");
  EXPECT_EQ(resultWithDetail(static_cast<VelmoExtError>(-1), 999), "VelmoExtError(-1) detail=detail(999)");
}

TEST(DriverResultCodes, FailureFromDriverResultCarriesClassificationAndMessage) {
  ClientFailure withDetail = failureFromVelmoErrDetail(VelmoConnectionError, 512, "add_items");
  EXPECT_EQ(withDetail.Code, "VZ4_CONNECTION");
  // Errno is the number of the result, not the detail 512.
  EXPECT_EQ(withDetail.Errno, 2);
  EXPECT_TRUE(withDetail.Retryable);
  EXPECT_EQ(withDetail.Message, "add_items: VelmoConnectionError (detail=512 NotConnectedToDevice)");
  EXPECT_EQ(withDetail.Raw, withDetail.Message);

  ClientFailure noDetail = failureFromVelmoErrDetail(VelmoConnectionError, 0, "add_items");
  EXPECT_EQ(noDetail.Message, "add_items: VelmoConnectionError");
  EXPECT_EQ(noDetail.Raw, noDetail.Message);

  // Neither number has a name: both fall back to their numeric form, and Errno still carries 99.
  ClientFailure unknown = failureFromVelmoErrDetail(static_cast<VelmoExtError>(99), 600, "z-report");
  EXPECT_EQ(unknown.Code, "VZ4_GENERAL");
  EXPECT_EQ(unknown.Errno, 99);
  EXPECT_FALSE(unknown.Retryable);
  EXPECT_EQ(unknown.Message, "z-report: VelmoExtError(99) (detail=600 detail(600))");

  // Nothing reached the library: no errno, and no detail even when one is read.
  ClientFailure missing = failureFromVelmoErrDetail(missingProcedureResult(Proc::addItem), 521, "add_items");
  EXPECT_EQ(missing.Code, "VZ4_DLL");
  EXPECT_EQ(missing.Errno, 0);
  EXPECT_FALSE(missing.Retryable);
  // Detail 521 does have a name, so its absence shows that it was dropped for this kind of result,
  // not that it was unknown.
  EXPECT_EQ(missing.Message, "add_items: velmoext_add_sale_item is missing from the driver library");
  EXPECT_EQ(missing.Raw, missing.Message);

  EXPECT_EQ(toJson(withDetail).dump(),
            R"j({"success":false,"code":"VZ4_CONNECTION","errno":2,"retryable":true,)j"
            R"j("error":"add_items: VelmoConnectionError (detail=512 NotConnectedToDevice)",)j"
            R"j("raw":"add_items: VelmoConnectionError (detail=512 NotConnectedToDevice)"})j");
}

TEST(DriverResultCodes, FailureJsonLeavesOutZeroAndFalse) {
  SaleResult r = localFailure("VZ4_INVALID_ARG", "sepet bos");
  EXPECT_EQ(toJson(r).dump(), R"({"success":false,"code":"VZ4_INVALID_ARG","error":"sepet bos","raw":"sepet bos"})");
  // The success key is written even for an empty record, so a reader must take a missing errno as
  // 0 and a missing retryable as false.
  EXPECT_EQ(toJson(SaleResult{}).dump(), R"({"success":false})");
}

TEST(DriverResultCodes, SuccessJsonKeepsFieldOrderAndAllTotalsKeys) {
  SaleResult r;
  r.Success = true;
  r.ReceiptNo = 12;
  r.ZNo = 3;
  r.EruNo = 77;
  // Filled by position, in the order of the keys expected below. The zero cash amount must still
  // appear, as 0.0.
  r.Totals = SaleTotals{10.5, 1.75, 10.5, 0, 10.5, 2};
  // The all-zero row checks that VAT rows are not filtered the way empty failure fields are.
  r.Vat = {VatRow{20, 1.75, 10.5}, VatRow{0, 0, 0}};
  EXPECT_EQ(toJson(r).dump(),
            R"({"success":true,"receipt_no":12,"z_no":3,"eru_no":77,)"
            R"("totals":{"total_amount":10.5,"total_vat":1.75,"amount_to_pay":10.5,"cash_payment_amount":0.0,)"
            R"("credit_card_payment_amount":10.5,"item_count":2},)"
            R"("vat":[{"rate":20.0,"amount":1.75,"gross":10.5},{"rate":0.0,"amount":0.0,"gross":0.0}]})");

  SaleResult zeroTotals;
  zeroTotals.Totals = SaleTotals{};
  // Assigning totals is enough to have them written, whatever their values; a SaleResult without
  // them has no such key.
  EXPECT_EQ(toJson(zeroTotals)["totals"].size(), 6u);
}

TEST(DriverResultCodes, LocalFailureJsonLeavesOutEmptyFields) {
  ClientFailure e = localFailure("VZ4_INVALID_ARG", "gecersiz odeme tipi");
  EXPECT_EQ(e.Message, "gecersiz odeme tipi");
  EXPECT_EQ(e.Errno, 0);
  EXPECT_FALSE(e.Retryable);
  EXPECT_EQ(e.Raw, e.Message);
  EXPECT_EQ(toJson(SaleResult(e)).dump(),
            R"({"success":false,"code":"VZ4_INVALID_ARG","error":"gecersiz odeme tipi","raw":"gecersiz odeme tipi"})");
  // An empty failure adds no keys, so the result reads the same as a default SaleResult.
  EXPECT_EQ(toJson(SaleResult(ClientFailure{})).dump(), R"({"success":false})");
}

// One failure part, written by each record in the key order its clients know.
TEST(DriverResultCodes, EachRecordWritesTheFailurePartInItsOwnKeyOrder) {
  // Every field is set to something other than zero, false or empty, so none is left out and the
  // full key order shows.
  const ClientFailure full{"VZ4_CONNECTION", 2, true, "m", "r"};
  PairResult pairing;
  pairing.Failure = full;
  const struct {
    const char* record;
    // The ordered type keeps keys as they were inserted; the default json type sorts them by name
    // and would hide a changed order.
    nlohmann::ordered_json json;
    const char* expected;
  } cases[] = {
      {"SaleResult", toJson(SaleResult(full)),
       R"({"success":false,"code":"VZ4_CONNECTION","errno":2,"retryable":true,"error":"m","raw":"r"})"},
      {"PairResult", toJson(pairing),
       R"({"success":false,"error":"m","code":"VZ4_CONNECTION","errno":2,"retryable":true})"},
  };
  // PairResult puts error before code and writes no raw, although the failure holds "r" there.
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.record;
}

}  // namespace
}  // namespace velmo
