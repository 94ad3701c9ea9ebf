/*
 * Serves the status page from one string constant that holds markup, styles and script. The server
 * sends the same bytes each time; the live values come from the script, which fetches
 * /api/overview and writes the fields into elements by id. The next fetch is timed 3000 ms after
 * the last one has ended, in a step behind the catch, so fetches never overlap and a failed one
 * does not stop the rest. Ids in the markup and in the script must stay in step: a missing one
 * makes show throw, and the page then reports "Sidecar not answering" although the reply came.
 */
#include "app/status_page.h"

#include <httplib.h>

namespace velmo {
namespace {

// Everything the server sends is shown with textContent: a serial, a
// section name or a sale reference came from a client or the register and
// must never become markup.
const char kStatusPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmo ZEL4 Sidecar</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; padding: 12px; background: #f4f5f7; color: #1f2328; font: 15px/1.4 "Segoe UI", Roboto, Arial, sans-serif; }
  header { display: flex; flex-wrap: wrap; align-items: baseline; justify-content: space-between; gap: 8px; margin-bottom: 12px; }
  h1 { margin: 0; font-size: 20px; }
  h2 { margin: 0 0 8px; font-size: 15px; color: #57606a; text-transform: uppercase; letter-spacing: .04em; }
  a { color: #0969da; }
  #updated { font-size: 13px; padding: 2px 8px; border-radius: 3px; background: #e7e9ec; color: #57606a; }
  #updated.fresh { background: #dafbe1; color: #1a7f37; }
  #updated.stale { background: #fff1e5; color: #bc4c00; }
  .cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(260px, 1fr)); gap: 12px; margin-bottom: 12px; }
  section { background: #fff; border: 1px solid #d0d7de; border-radius: 6px; padding: 12px; min-width: 0; }
  dl { margin: 0; display: grid; grid-template-columns: max-content 1fr; gap: 4px 12px; }
  dt { color: #57606a; }
  dd { margin: 0; overflow-wrap: anywhere; }
  table { width: 100%; border-collapse: collapse; font-size: 14px; }
  th, td { text-align: left; padding: 4px 6px; border-bottom: 1px solid #eaeef2; overflow-wrap: anywhere; }
  th { color: #57606a; font-weight: 600; }
  td.failed { color: #cf222e; }
  #no-sales { color: #57606a; }
  @media (max-width: 480px) {
    body { padding: 8px; font-size: 14px; }
    th:nth-child(4), td:nth-child(4) { display: none; }
  }
</style>
</head>
<body>
<header>
  <h1>Velmo ZEL4 Sidecar <span id="version"></span></h1>
  <span id="updated">Loading...</span>
</header>
<div class="cards">
  <section>
    <h2>Sidecar</h2>
    <dl>
      <dt>Up for</dt><dd id="uptime"></dd>
      <dt>Driver</dt><dd id="driver-path"></dd>
      <dt>Driver version</dt><dd id="driver-version"></dd>
      <dt>Log</dt><dd><a href="/logs">Live log</a></dd>
      <dt>API</dt><dd><a href="/openapi.yaml">OpenAPI document</a></dd>
    </dl>
  </section>
  <section>
    <h2>Pairing</h2>
    <dl>
      <dt>Serial</dt><dd id="serial"></dd>
      <dt>Address</dt><dd id="address"></dd>
      <dt>Sections</dt><dd id="sections"></dd>
    </dl>
  </section>
  <section>
    <h2>Register</h2>
    <dl>
      <dt>State</dt><dd id="register"></dd>
      <dt>Reachable</dt><dd id="reachable"></dd>
      <dt>Keypad</dt><dd id="keypad"></dd>
    </dl>
  </section>
</div>
<section>
  <h2>Last sales</h2>
  <table>
    <thead><tr><th>Time</th><th>Reference</th><th>Receipt</th><th>Duration</th></tr></thead>
    <tbody id="sales"></tbody>
  </table>
  <div id="no-sales">No sale since the sidecar started.</div>
</section>
<script>
(function () {
  var refreshMs = 3000;

  function byId(id) { return document.getElementById(id); }
  function setText(id, text) { byId(id).textContent = text; }

  function duration(seconds) {
    var d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600);
    var m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
    if (d > 0) return d + "d " + h + "h " + m + "m";
    if (h > 0) return h + "h " + m + "m " + s + "s";
    if (m > 0) return m + "m " + s + "s";
    return s + "s";
  }

  function registerText(register) {
    if (register.status !== "ok") return register.status;
    var text = "state " + register.ecr_state;
    if (register.meaning) text += " (" + register.meaning + ")";
    return text;
  }

  function reachText(reach) {
    if (reach.reachable === null) return "not known yet";
    var text = reach.reachable ? "yes" : "no";
    if (reach.last_contact_seconds_ago === null) return text + ", never answered";
    return text + ", last answered " + duration(reach.last_contact_seconds_ago) + " ago";
  }

  function sectionsText(sections) {
    if (!sections.length) return "none stored";
    return sections.map(function (s) { return s.section + ": " + s.name + " %" + s.rate; }).join(", ");
  }

  function cell(row, text, className) {
    var td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
  }

  function showSales(sales) {
    var body = byId("sales");
    while (body.firstChild) body.removeChild(body.firstChild);
    sales.forEach(function (sale) {
      var row = document.createElement("tr");
      cell(row, sale.time);
      cell(row, sale.reference);
      if (sale.success) cell(row, "#" + sale.receipt_no);
      else cell(row, sale.code || "failed", "failed");
      cell(row, (sale.duration_ms / 1000).toFixed(1) + " s");
      body.appendChild(row);
    });
    byId("no-sales").hidden = sales.length > 0;
  }

  function show(o) {
    setText("version", "v" + o.version);
    setText("uptime", duration(o.uptime_s));
    setText("driver-path", o.driver.loaded ? o.driver.path : "not loaded");
    setText("driver-version", o.driver.version || "-");
    var p = o.pairing;
    setText("serial", p.paired ? p.serial : "not paired");
    setText("address", p.paired ? p.address + ":" + p.port + " (application " + p.application_no + ")" : "-");
    setText("sections", sectionsText(p.sections));
    setText("register", registerText(o.register));
    setText("reachable", reachText(o.reachability));
    setText("keypad", o.keypad_lock_wanted ? "kept locked" : "kept unlocked");
    showSales(o.sales);
  }

  function status(state, text) {
    var el = byId("updated");
    el.className = state;
    el.textContent = text;
  }

  function refresh() {
    fetch("/api/overview", { cache: "no-store" })
      .then(function (reply) {
        if (!reply.ok) throw new Error("HTTP " + reply.status);
        return reply.json();
      })
      .then(function (o) {
        show(o);
        status("fresh", "Updated " + new Date().toLocaleTimeString());
      })
      .catch(function () {
        status("stale", "Sidecar not answering; retrying...");
      })
      .then(function () { setTimeout(refresh, refreshMs); });
  }
  refresh();
})();
</script>
</body>
</html>
)html";

}  // namespace

// The script in the page depends on the form of the overview's JSON. It reads a sale's time,
// reference, success, receipt_no or code, and duration_ms, the names toJson writes for a
// SaleSummary, so a key renamed there must be renamed in the page too. Its duration function
// expects whole seconds and drops the smaller units as the time grows: 93784 gives "1d 2h 3m", 184
// gives "3m 4s". A duration_ms of 12340 is shown as "12.3 s". A failed sale with an empty code
// reads "failed". After a failed fetch the old values stay, and only the badge turns stale.
void handleStatusPage(httplib::Response& answer) {
  // No service is asked here, so the page loads with 200 even when nothing is paired or the
  // register does not answer. Such states appear in the page's own fields once the overview has
  // been fetched.
  answer.status = 200;
  // sizeof counts the terminating zero of the array, which must not go out as part of the page:
  // for "abc" it is 4, and 3 bytes are sent. This works only while kStatusPage is an array;
  // declared as a pointer, sizeof would give the pointer's size and the page would be cut to a few
  // bytes. The page text must not contain the raw string's closing sequence, a parenthesis
  // followed by html and a quote, or the literal ends there.
  answer.set_content(kStatusPage, sizeof kStatusPage - 1, "text/html; charset=utf-8");
}

}  // namespace velmo
