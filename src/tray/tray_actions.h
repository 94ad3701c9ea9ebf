#pragma once

#include <string>

#include "tray/tray_seams.h"

namespace velmo {

// The menu items both modes share.

struct KeypadItems {
  platform::TrayItem lock = 0;
  platform::TrayItem unlock = 0;
};
struct LogItems {
  platform::TrayItem viewer = 0;
  platform::TrayItem file = 0;
};

// Adds "Kilitle (ECR)" and "Kilidi Aç (ECR)".
KeypadItems addKeypadItems(platform::TrayFacility& tray);
// Adds "Open Log Viewer" and "Open Log File".
LogItems addLogItems(platform::TrayFacility& tray);

// The keypad routes answer this PC without a key; a refused or failed
// request changes nothing the tray shows, so it is not reported.
void requestKeypadLock(const TraySeams& seams);
void requestKeypadUnlock(const TraySeams& seams);

// The live log page in the default browser.
void openLogViewer(const TraySeams& seams);

// The log file in the program linked with log files (Notepad).
void openLogFile(const TraySeams& seams, const std::string& path);

}  // namespace velmo
