// The live log page of a real sidecar, in headless Chromium: it connects,
// shows new lines as plain text, notices when the sidecar goes away and comes
// back by itself when it returns.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Sidecar, buildDir, freePort, launchBrowser } from "./sidecar.mjs";

const connected = "✓ Canlı log akışına bağlandı — ";
const broken = "⚠ Bağlantı sorunu — otomatik yeniden bağlanılıyor...";

describe("live log page", () => {
  let folder;
  let profile;
  let sidecar;
  let context;
  let page;

  before(async () => {
    assert.ok(buildDir, "VELMO_BUILD_DIR must name the build folder");
    folder = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-browser-"));
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-chromium-profile-"));
    sidecar = new Sidecar(folder, await freePort());
    await sidecar.start();
    context = await launchBrowser(profile);
    page = context.pages()[0] ?? (await context.newPage());
  });

  after(async () => {
    if (context) await context.close();
    if (sidecar) await sidecar.stop();
    for (const dir of [folder, profile]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  const status = () => page.locator("#status");
  const lines = () => page.locator("#log > div");

  async function statusStyle() {
    return status().evaluate((el) => {
      const style = getComputedStyle(el);
      return { background: style.backgroundColor, color: style.color };
    });
  }

  it("says it is connecting until the stream opens", async () => {
    // The stream request is held back, so the page stays in its first state.
    await page.route("**/logs/stream", () => {});
    await page.goto(`${sidecar.url}/logs`);
    assert.equal(await status().textContent(), "Canlı log akışına bağlanılıyor...");
    assert.deepEqual(await statusStyle(), { background: "rgb(43, 43, 43)", color: "rgb(158, 158, 158)" });
    const look = await page.evaluate(() => {
      const body = getComputedStyle(document.body);
      return { background: body.backgroundColor, color: body.color, size: body.fontSize, margin: body.margin };
    });
    assert.deepEqual(look, { background: "rgb(30, 30, 30)", color: "rgb(212, 212, 212)", size: "13px", margin: "10px" });
    await page.unroute("**/logs/stream");
  });

  it("connects and says so in green", async () => {
    await page.goto(`${sidecar.url}/logs`);
    assert.equal(await page.title(), "Velmo ZEL4 Sidecar Logs");
    await status().filter({ hasText: connected }).waitFor({ timeout: 15000 });
    const text = await status().textContent();
    assert.match(text, /^✓ Canlı log akışına bağlandı — \S.*\d/);
    assert.deepEqual(await statusStyle(), { background: "rgb(27, 58, 34)", color: "rgb(111, 207, 138)" });
    const history = lines().filter({ hasText: "Velmo ZEL4 Sidecar v" });
    assert.equal(await history.count(), 0, "lines from before the page connected are not shown");
  });

  it("shows a new line as plain text, never as markup", async () => {
    await sidecar.logLine("/api/%3Cb%3Ebold%3C/b%3E%20%3Cimg%20src=x%20onerror=alert(1)%3E");
    const line = lines().filter({ hasText: "/api/<b>bold</b> <img src=x onerror=alert(1)>" });
    await line.waitFor({ timeout: 10000 });
    assert.equal(await page.locator("#log b, #log img").count(), 0);
    assert.match(await line.textContent(), /\[HEAD\] \/api\/<b>bold<\/b> <img src=x onerror=alert\(1\)> 127\.0\.0\.1:\d+ 404 /);
    assert.equal(await line.evaluate((el) => getComputedStyle(el).whiteSpace), "pre-wrap");
  });

  it("shows line breaks a client put in its path escaped, in one entry", async () => {
    await sidecar.logLine("/multi%0Aevent:%20evil%0D%0Aid:%207");
    const line = lines().filter({ hasText: "/multi" });
    await line.waitFor({ timeout: 10000 });
    assert.match(await line.textContent(), /\[HEAD\] \/multi\\nevent: evil\\r\\nid: 7 127\.0\.0\.1:\d+ 404 /);
    assert.equal(await lines().filter({ hasText: "event: evil" }).count(), 1);
  });

  it("follows the newest line to the bottom", async () => {
    // In groups the stream delivers whole, however fast the requests go.
    for (let i = 0; i < 80; i++) {
      await sidecar.logLine(`/scroll-${i}`);
      if (i % 20 === 19) await lines().filter({ hasText: `/scroll-${i} ` }).waitFor({ timeout: 10000 });
    }
    const atBottom = await page.evaluate(
      () => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2,
    );
    assert.ok(atBottom, "the window is scrolled to the newest line");
  });

  it("reports the lost connection, then reconnects by itself and keeps the lines", async () => {
    const beforeStop = await lines().count();
    await sidecar.stop();
    await status().filter({ hasText: broken }).waitFor({ timeout: 15000 });
    assert.deepEqual(await statusStyle(), { background: "rgb(58, 43, 27)", color: "rgb(255, 184, 107)" });
    // A stopped program drains first, and its own lines may come before the break.
    const before = await lines().count();
    assert.ok(before >= beforeStop, "no line is taken away when the connection breaks");

    await sidecar.start();
    await status().filter({ hasText: connected }).waitFor({ timeout: 30000 });
    await sidecar.logLine("/after-reconnect");
    await lines().filter({ hasText: "/after-reconnect " }).waitFor({ timeout: 10000 });
    assert.ok((await lines().count()) > before, "earlier lines stay after a reconnect");
    assert.equal(await lines().filter({ hasText: "/api/<b>bold</b>" }).count(), 1);
  });
});
