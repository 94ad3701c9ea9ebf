// The real sidecar and headless Chromium, shared by the page tests.
//
// VELMO_BUILD_DIR names the build folder holding velmo-zel4-sidecar and the
// simulator velmoext.dll; CHROMIUM the browser (default /usr/bin/chromium).

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { chromium } from "playwright-core";

export const buildDir = process.env.VELMO_BUILD_DIR;
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
export const apiKey = "browser-test-key";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The real program with the simulator beside it, in a folder of its own so
// its log and pairing files stay out of the build tree.
export class Sidecar {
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
      VELMO_ZEL4_BRIDGE_API_KEY: apiKey,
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
    // Keyed: the lines of refusals without the key are rationed.
    const reply = await fetch(this.url + pathAndQuery, {
      method: "HEAD",
      headers: { Authorization: `Bearer ${apiKey}` },
    });
    await reply.arrayBuffer();
  }

  // A keyed API call, as the point-of-sale back office makes it; the reply's JSON.
  async api(method, pathname, body) {
    const reply = await fetch(this.url + pathname, {
      method,
      headers: { Authorization: `Bearer ${apiKey}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: reply.status, json: await reply.json() };
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.folder, "velmo-zel4-sidecar.log"), "utf8");
    } catch {
      return "(no log file)";
    }
  }
}

// Headless Chromium with a profile folder of its own.
export function launchBrowser(profile) {
  return chromium.launchPersistentContext(profile, {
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
}
