// The real program with the simulator beside it, talked to on 127.0.0.1
// with node's own HTTP client (which lets a test set Host and send a header
// twice) and with raw sockets for heads no client would send.
//
// VELMO_BUILD_DIR names the build folder holding velmo-zel4-sidecar and the
// simulator velmoext.dll.

import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const apiKey = "openapi-test-key";
export const readTimeoutSeconds = 1;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

export class Sidecar {
  // library: the file of the build folder put beside the program as its
  // velmoext.dll (the simulator unless told).
  async start({ library = "velmoext.dll" } = {}) {
    const buildDir = process.env.VELMO_BUILD_DIR;
    if (!buildDir) throw new Error("VELMO_BUILD_DIR must name the build folder");
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), "velmo-openapi-"));
    fs.copyFileSync(path.join(buildDir, "velmo-zel4-sidecar"), path.join(this.folder, "velmo-zel4-sidecar"));
    fs.copyFileSync(path.join(buildDir, library), path.join(this.folder, "velmoext.dll"));
    fs.chmodSync(path.join(this.folder, "velmo-zel4-sidecar"), 0o755);
    this.scenario("{}");
    this.port = await freePort();
    const env = {
      PATH: process.env.PATH,
      SIDECAR_PORT: String(this.port),
      SIDECAR_READ_TIMEOUT: String(readTimeoutSeconds),
      LISTEN_ADDR: "127.0.0.1",
      VELMO_ZEL4_BRIDGE_API_KEY: apiKey,
      VELMOSIM_SCENARIO: path.join(this.folder, "scenario.json"),
      VELMOSIM_JOURNAL: path.join(this.folder, "journal.jsonl"),
      VELMOSIM_PRINTOUT: path.join(this.folder, "printout.txt"),
      VELMOSIM_STATE: path.join(this.folder, "sim-state.json"),
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || "detect_leaks=0",
    };
    if (process.env.UBSAN_OPTIONS) env.UBSAN_OPTIONS = process.env.UBSAN_OPTIONS;
    this.child = spawn(path.join(this.folder, "velmo-zel4-sidecar"), ["run"], { cwd: this.folder, env, stdio: "ignore" });
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline && this.child.exitCode === null) {
      try {
        if ((await this.request({ path: "/logs" })).status === 200) return;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    throw new Error(`sidecar did not start:\n${this.log()}`);
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      const exited = new Promise((resolve) => this.child.once("exit", resolve));
      this.child.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
    }
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
  }

  // The simulated register's scenario, replaced whole as the simulator asks.
  scenario(json) {
    const file = path.join(this.folder, "scenario.json");
    fs.writeFileSync(`${file}.new`, json);
    fs.renameSync(`${file}.new`, file);
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.folder, "velmo-zel4-sidecar.log"), "utf8");
    } catch {
      return "(no log file)";
    }
  }

  // One request; headers as [name, value] pairs (a name may come twice).
  // key: true adds the API key. stream: the answer's head only.
  request({ method = "GET", path: target, headers = [], key = false, body, stream = false }) {
    const namesHost = headers.some(([name]) => name.toLowerCase() === "host");
    const sent = [...(namesHost ? [] : [["Host", `127.0.0.1:${this.port}`]]), ...headers];
    if (key) sent.push(["Authorization", `Bearer ${apiKey}`]);
    if (body !== undefined) sent.push(["Content-Type", "application/json"]);
    return new Promise((resolve, reject) => {
      const req = http.request({ host: "127.0.0.1", port: this.port, method, path: target, headers: sent.flat(), agent: false });
      req.setTimeout(180000, () => req.destroy(new Error(`no answer to ${method} ${target}`)));
      req.on("error", reject);
      req.on("response", (res) => {
        const answer = { status: res.statusCode, headers: res.headers, body: "" };
        if (stream) {
          res.destroy();
          resolve(answer);
          return;
        }
        res.setEncoding("utf8");
        res.on("data", (chunk) => (answer.body += chunk));
        res.on("end", () => resolve(answer));
        res.on("error", reject);
      });
      req.end(body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body));
    });
  }

  // Bytes as given, and the answer read until the program closes the
  // connection (every refusal sent this way closes it).
  raw(bytes) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(this.port, "127.0.0.1");
      const chunks = [];
      socket.setTimeout(15000, () => socket.destroy(new Error("no answer to a raw request")));
      socket.on("error", reject);
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("close", () => resolve(parseAnswer(Buffer.concat(chunks).toString("latin1"))));
      socket.write(bytes, "latin1");
    });
  }
}

function parseAnswer(text) {
  const end = text.indexOf("\r\n\r\n");
  if (end < 0) throw new Error(`not an HTTP answer: ${JSON.stringify(text.slice(0, 200))}`);
  const [statusLine, ...lines] = text.slice(0, end).split("\r\n");
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(statusLine.split(" ")[1]), headers, body: Buffer.from(text.slice(end + 4), "latin1").toString("utf8") };
}
