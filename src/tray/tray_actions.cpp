#include "tray/tray_actions.h"

namespace velmo {

KeypadItems addKeypadItems(platform::TrayFacility& tray) {
  return {tray.addMenuItem("Kilitle (ECR)", "Lock ECR keypad"), tray.addMenuItem("Kilidi Aç (ECR)", "Unlock ECR keypad")};
}

LogItems addLogItems(platform::TrayFacility& tray) {
  return {tray.addMenuItem("Open Log Viewer", "Open live log stream in browser"),
          tray.addMenuItem("Open Log File", "Open log file in Notepad")};
}

std::string localApiBase(int port) { return "http://localhost:" + std::to_string(port); }

void requestKeypadLock(const TraySeams& seams) { seams.httpGet(seams.apiBase, "/api/lock"); }

void requestKeypadUnlock(const TraySeams& seams) { seams.httpGet(seams.apiBase, "/api/unlock"); }

// A failure to open the browser or the log is the user's to see: nothing
// opens, and the tray has nowhere better to say why. The shell opens them:
// no program is looked up by name, so none planted beside this one runs.
void openLogViewer(const TraySeams& seams) { (void)seams.openWithShell(seams.apiBase + "/logs"); }

void openLogFile(const TraySeams& seams, const std::string& path) { (void)seams.openWithShell(path); }

}  // namespace velmo
