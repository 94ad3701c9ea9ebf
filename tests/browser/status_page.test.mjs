// The status page of a real sidecar, in headless Chromium: it shows the
// paired register and a sale made while it is open, client text as plain
// text, fits a phone's width, and links to the live log.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Sidecar, buildDir, freePort, launchBrowser } from "./sidecar.mjs";

const saleBody = (reference) => ({
  reference_id: reference,
  cashier_name: "Ayse",
  items: [{ name: "Ekmek", price: 12.5, qty: 2, vat: 1 }],
  payments: [{ type: "cash", amount: 25 }],
});

describe("status page", () => {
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
    // A phone's window.
    await page.setViewportSize({ width: 360, height: 640 });
  });

  after(async () => {
    if (context) await context.close();
    if (sidecar) await sidecar.stop();
    for (const dir of [folder, profile]) {
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it("shows the sidecar before any pairing", async () => {
    await page.goto(`${sidecar.url}/`);
    assert.equal(await page.title(), "Velmo ZEL4 Sidecar");
    await page.locator("#updated").filter({ hasText: "Updated " }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator("#serial").textContent(), "not paired");
    assert.match(await page.locator("#version").textContent(), /^v\d+\.\d+\.\d+/);
    assert.match(await page.locator("#driver-path").textContent(), /velmoext\.dll$/);
    assert.equal(await page.locator("#no-sales").isVisible(), true);
  });

  it("shows the paired register and a sale made while it is open", async () => {
    const paired = await sidecar.api("POST", "/api/pair", { serial: "VLM000000001" });
    assert.equal(paired.status, 200, JSON.stringify(paired.json));
    const sold = await sidecar.api("POST", "/api/sale", saleBody("POS-<b>7</b><img src=x onerror=alert(1)>"));
    assert.equal(sold.status, 200, JSON.stringify(sold.json));

    // No reload: the page asks again by itself.
    await page.locator("#serial").filter({ hasText: "VLM000000001" }).waitFor({ timeout: 15000 });
    const row = page.locator("#sales tr").filter({ hasText: "POS-<b>7</b><img src=x onerror=alert(1)>" });
    await row.waitFor({ timeout: 15000 });
    assert.equal(await page.locator("#sales b, #sales img").count(), 0, "a reference is never markup");
    const cells = await row.locator("td").allTextContents();
    assert.equal(cells[2], `#${sold.json.receipt_no}`);
    assert.match(cells[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.match(await page.locator("#sections").textContent(), /GENEL/);
    assert.match(await page.locator("#register").textContent(), /^state \d+/);
    assert.equal(await page.locator("#keypad").textContent(), "kept locked");
    assert.equal(await page.locator("#no-sales").isVisible(), false);
  });

  it("fits a phone's width", async () => {
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow}px wider than the window`);
  });

  it("links to the live log", async () => {
    await page.locator("a", { hasText: "Live log" }).click();
    await page.waitForURL(`${sidecar.url}/logs`);
    assert.equal(await page.title(), "Velmo ZEL4 Sidecar Logs");
  });
});
