#include "app/http/request_log.h"

#include "app/http/peer_address.h"
#include "logging/client_text.h"
#include "logging/duration_format.h"
#include "logging/logger.h"

namespace velmo {
namespace {

void noteLeftOut(RefusalLogBudget& budget) {
  const RefusalLogBudget::LeftOut leftOut = budget.takeLeftOut();
  if (leftOut.refused > 0) logf("[HTTP] left out the lines of %ld refused requests without the key", leftOut.refused);
  if (leftOut.answered > 0) {
    logf("[HTTP] left out the lines of %ld answered requests without the key", leftOut.answered);
  }
}

}  // namespace

// Requests without the key, refused or answered: neither a peer knocking
// without it nor a local page asking as fast as it can may fill the log.
void logRequestLine(const RequestLine& line, const ConnectionStream& connection, bool keyed, RefusalLogBudget& budget) {
  const auto outcome = line.status >= 400 ? RefusalLogBudget::Outcome::Refused : RefusalLogBudget::Outcome::Answered;
  if (!keyed && !budget.allow(outcome)) return;
  noteLeftOut(budget);
  const std::string peer = peerAddress(connection.peerIp(), connection.peerPort());
  // The method and the decoded path are the client's own text.
  const std::string method = line.method.empty() ? "-" : clientText(line.method);
  const std::string path = line.path.empty() ? "-" : clientText(line.path);
  logf("[%s] %s %s %d %s", method.c_str(), path.c_str(), peer.c_str(), line.status,
       formatDuration(connection.requestElapsed()).c_str());
}

}  // namespace velmo
