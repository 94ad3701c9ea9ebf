// A ten-line cash sale posted to the running program, which drives the
// simulator (no latency, the sale ends at the first poll) over one kept-alive
// connection, as a back office would.
//
// The simulator writes no journal, printout or state file while measured, so
// its procedures cost next to nothing and "Time", the client's wall time per
// sale, is the program's own time: HTTP, the sale engine, the hand-over of
// every call to the driver thread, the pairing reads and the log file.
// cpu_us is the program's CPU time per sale over all its threads (the short
// busy waits of the call hand-over included). driver_calls is the number of
// procedures one sale calls, counted from the journal of a first sale.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

#include "e2e/sidecar_process.h"

namespace {

using velmo::testing::SidecarProcess;

const httplib::Headers kKey = {{"Authorization", "Bearer test-key"}};

std::string tenLineSale() {
  std::ostringstream body;
  body << R"({"reference_id":"BENCH","cashier_name":"Bench","payments":[{"type":"cash"}],"items":[)";
  for (int i = 1; i <= 10; ++i) {
    body << (i > 1 ? "," : "") << R"({"name":"Urun )" << i << R"(","price":)" << 12.5 + i << R"(,"qty":)"
         << 1 + i % 3 << R"(,"vat":)" << (i % 2 == 0 ? 20 : 10) << "}";
  }
  body << "]}";
  return body.str();
}

// User plus system time of a /proc stat file, in seconds.
double cpuSeconds(const std::filesystem::path& statFile) {
  std::ifstream in(statFile);
  std::string text;
  std::getline(in, text);
  auto nameEnd = text.rfind(')');  // the thread name may hold spaces
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(text.substr(nameEnd + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  // From the state (third field) on; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t journalLines(const std::filesystem::path& journal) {
  std::ifstream in(journal);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return lines;
}

bool postSale(httplib::Client& client, const std::string& sale) {
  auto reply = client.Post("/api/sale", kKey, sale, "application/json");
  return reply && reply->status == 200;
}

void BM_TenLineSaleThroughTheProgram(benchmark::State& state) {
  const std::string sale = tenLineSale();
  SidecarProcess sidecar;
  std::filesystem::path journal = sidecar.folder() / "journal.jsonl";
  double callsPerSale = 0;
  {
    sidecar.start();
    httplib::Client client("127.0.0.1", sidecar.port());
    auto paired = client.Post("/api/pair", kKey, R"({"serial":"VLM000000001"})", "application/json");
    if (!paired || paired->status != 200) {
      state.SkipWithError("pairing with the simulator failed");
      return;
    }
    std::size_t before = journalLines(journal);
    if (!postSale(client, sale)) {
      state.SkipWithError("the calibration sale failed");
      return;
    }
    callsPerSale = static_cast<double>(journalLines(journal) - before);
    sidecar.stop();
  }

  for (const char* file : {"VELMOSIM_JOURNAL", "VELMOSIM_PRINTOUT", "VELMOSIM_STATE"}) sidecar.unsetEnv(file);
  sidecar.start();  // restores the stored pairing
  httplib::Client client("127.0.0.1", sidecar.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as curl does; otherwise the body waits for an acknowledgement
  if (!postSale(client, sale)) {
    state.SkipWithError("the first sale after the restart failed");
    return;
  }

  std::filesystem::path processStat = "/proc/" + std::to_string(sidecar.pid()) + "/stat";
  double cpuStart = cpuSeconds(processStat);
  for (auto _ : state) {
    if (!postSale(client, sale)) {
      state.SkipWithError("a sale failed");
      return;
    }
  }
  double sales = static_cast<double>(state.iterations());
  state.counters["cpu_us"] = (cpuSeconds(processStat) - cpuStart) / sales * 1e6;
  state.counters["driver_calls"] = callsPerSale;
}
BENCHMARK(BM_TenLineSaleThroughTheProgram)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace
