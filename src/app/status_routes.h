/*
 * Declares request handlers that fill the answer they are given from the object passed in; they
 * return nothing, so a failure can be seen only in the answer's status and body.
 */
#pragma once

#include "ecr/device_status.h"
#include "ecr/diagnostics.h"
#include "ecr/pairing.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// The read-only status routes, the reports and the diagnostics.
void handleEcho(DeviceStatus& status, httplib::Response& answer);
void handleState(DeviceStatus& status, httplib::Response& answer);
void handleSections(Pairing& pairing, httplib::Response& answer);
// Answers 200 even when the register cannot be asked; paper is then false.
void handlePaperStatus(DeviceStatus& status, httplib::Response& answer);
void handleXReport(DeviceStatus& status, httplib::Response& answer);
void handleZReport(DeviceStatus& status, httplib::Response& answer);
void handleDiag(Diagnostics& diagnostics, httplib::Response& answer);

}  // namespace velmo
