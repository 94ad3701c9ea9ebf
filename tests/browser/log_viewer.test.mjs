// The live log page of a real sidecar, in headless Chromium: it connects,
// shows new lines as plain text, notices when the sidecar goes away and comes
// back by itself when it returns.
//
// VELMO_BUILD_DIR names the build folder holding velmo-zel4-sidecar and the
// simulator velmoext.dll; CHROMIUM the browser (default /usr/bin/chromium).

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const buildDir = process.env.VELMO_BUILD_DIR;
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const connected = "✓ Canlı log akışına bağlandı — ";
const broken = "⚠ Bağlantı sorunu — otomatik yeniden bağlanılıyor...";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The real program with the simulator beside it, in a folder of its own so
// its log and pairing files stay out of the build tree.
class Sidecar {
  constructor(folder, port) {
    this.folder = folder;
    this.port = port;
    this.child = null;
    fs.copyFileSync(path.join(buildDir, "velmo-zel4-sidecar"), path.join(folder, "velmo-zel4-sidecar"));
    fs.chmodSync(path.join(folder, "velmo-zel4-sidecar"), 0o755);
    fs.copyFileSync(path.join(buildDir, "velmoext.dll"), path.join(folder, "velmoext.dll"));
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  async start() {
    const env = {
      PATH: process.env.PATH,
      SIDECAR_PORT: String(this.port),
      LISTEN_ADDR: "127.0.0.1",
      VELMO_ZEL4_BRIDGE_API_KEY: "browser-test-key",
      VELMOSIM_JOURNAL: path.join(this.folder, "journal.jsonl"),
      VELMOSIM_PRINTOUT: path.join(this.folder, "printout.txt"),
      VELMOSIM_STATE: path.join(this.folder, "sim-state.json"),
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || "detect_leaks=0",
    };
    if (process.env.UBSAN_OPTIONS) env.UBSAN_OPTIONS = process.env.UBSAN_OPTIONS;
    this.child = spawn(path.join(this.folder, "velmo-zel4-sidecar"), ["run"], {
      cwd: this.folder,
      env,
      stdio: "ignore",
    });
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) break;
      try {
        const reply = await fetch(`${this.url}/logs`);
        await reply.arrayBuffer();
        if (reply.ok) return;
      } catch {
        // not listening yet
      }
      await Promise.race([sleep(50), exited]);
    }
    throw new Error(`sidecar did not start:\n${this.log()}`);
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGKILL");
      await exited;
    }
  }

  // Every request is logged when it ends: a path without a route writes a
  // line holding that path. HEAD, because a reply without a body leaves in
  // one piece and the next request need not wait for a delayed acknowledgement.
  async logLine(pathAndQuery) {
    const reply = await fetch(this.url + pathAndQuery, { method: "HEAD" });
    await reply.arrayBuffer();
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.folder, "velmo-zel4-sidecar.log"), "utf8");
    } catch {
      return "(no log file)";
    }
  }
}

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
    context = await chromium.launchPersistentContext(profile, {
      executablePath: browserPath,
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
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
    const before = await lines().count();
    await sidecar.stop();
    await status().filter({ hasText: broken }).waitFor({ timeout: 15000 });
    assert.deepEqual(await statusStyle(), { background: "rgb(58, 43, 27)", color: "rgb(255, 184, 107)" });
    assert.equal(await lines().count(), before);

    await sidecar.start();
    await status().filter({ hasText: connected }).waitFor({ timeout: 30000 });
    await sidecar.logLine("/after-reconnect");
    await lines().filter({ hasText: "/after-reconnect " }).waitFor({ timeout: 10000 });
    assert.ok((await lines().count()) > before, "earlier lines stay after a reconnect");
    assert.equal(await lines().filter({ hasText: "/api/<b>bold</b>" }).count(), 1);
  });
});
