#!/usr/bin/env node
// The page that `vesk -X` writes for a Kestrel, in a headless Chromium: the
// sortable disk table, the chassis table left alone, the bay links, and a
// load handler of the page's own kept.
//
//   node page_test.js --vesk BIN --mkimage TOOL --out DIR [--chromium PATH]
//
// Saves DIR/vesk_page.png. Exit status 0 when every check passes.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function options() {
    const o = { chromium: '/usr/bin/chromium' };
    const argv = process.argv.slice(2);
    for (let i = 0; i + 1 < argv.length; i += 2)
        o[argv[i].replace(/^--/, '')] = argv[i + 1];
    for (const need of ['vesk', 'mkimage', 'out'])
        if (!o[need])
            throw new Error('missing --' + need);
    return o;
}

const HOST = `preset kestrel controllers - - - 3 - - empty 24 36 25 37
bay 12
    vendor SEAGATE
    product ST3500630NS
    revision 3.AE
    serial 9QG3ABCD1234
    temp 40
    phygeom 60801 255 63
    mbr ee
bay 13
    vendor ATA
    product "MAXTOR 7L300S0"
    revision BACE
    serial A1B2C3D4E5F6
    temp 31
    phygeom 60801 255 63
    mbr ee
dir opt/VXPKvesk/web
mboot
`;

// Builds the image, runs vesk -X on it and returns the page's path.
function make_page(o, tmp) {
    const desc = path.join(tmp, 'host.desc');
    const root = path.join(tmp, 'root');
    fs.writeFileSync(desc, HOST);
    execFileSync('python3', [o.mkimage, desc, root]);
    const out = execFileSync(o.vesk, ['-X'], { env: { ...process.env, VESK_ROOT: root, LC_ALL: 'C' } });
    assert.match(out.toString('latin1'), /\nhtml: \/opt\/VXPKvesk\/web\/vesk_map\.html\n\n$/);
    const page = path.join(root, 'opt/VXPKvesk/web/vesk_map.html');
    assert.ok(fs.existsSync(path.join(root, 'opt/VXPKvesk/web/vesk_table.js')), 'script file written');
    return page;
}

// The disk table as the page shows it: per row its class, cell texts and
// cell classes.
function disk_table(page) {
    return page.evaluate(() => {
        const t = document.querySelector('table.vesk_table');
        return Array.from(t.rows, (r) => ({
            cls: r.className,
            texts: Array.from(r.cells, (c) => c.textContent),
            classes: Array.from(r.cells, (c) => c.className),
        }));
    });
}

function column(rows, c) { return rows.slice(1).map((r) => r.texts[c]); }

function sorted(values, dir) {
    const s = values.slice().sort((a, b) => (a == b ? 0 : a < b ? -1 : 1));
    return dir < 0 ? s.reverse() : s;
}

function assert_shading(rows, what) {
    rows.forEach((r, i) => assert.equal(r.cls, i % 2 == 0 ? 'r0' : 'r1', `${what}: shading of row ${i}`));
}

async function click_header(page, title) {
    await page.evaluate((title) => {
        const t = document.querySelector('table.vesk_table');
        Array.from(t.rows[0].cells).find((c) => c.textContent == title).click();
    }, title);
}

async function check_column_sorts(page) {
    const model = 3, serial = 1;
    await click_header(page, 'Model');
    let rows = await disk_table(page);
    assert.deepEqual(column(rows, model), sorted(column(rows, model), 1), 'Model ascending');
    assert.match(rows[0].classes[model], / sortedAsc$/);
    assert_shading(rows, 'after Model ascending');

    await click_header(page, 'Model');
    rows = await disk_table(page);
    assert.deepEqual(column(rows, model), sorted(column(rows, model), -1), 'Model descending');
    assert.match(rows[0].classes[model], / sortedDesc$/);
    assert.doesNotMatch(rows[0].classes[model], /sortedAsc/);
    assert_shading(rows, 'after Model descending');

    await click_header(page, 'Serial');
    rows = await disk_table(page);
    assert.deepEqual(column(rows, serial), sorted(column(rows, serial), 1), 'Serial ascending');
    assert.match(rows[0].classes[serial], / sortedAsc$/);
    assert.doesNotMatch(rows[0].classes[model], /sorted/);
    assert_shading(rows, 'after Serial ascending');
}

async function check_row_sort(page) {
    const before = await disk_table(page);
    const k = 2;
    await page.evaluate((k) => document.querySelector('table.vesk_table').rows[k].cells[0].click(), k);
    const after = await disk_table(page);
    const texts = before[k].texts;
    const order = texts.slice(1).map((_, i) => i + 1)
        .sort((a, b) => (texts[a] == texts[b] ? 0 : texts[a] < texts[b] ? -1 : 1));
    before.forEach((row, j) => {
        assert.equal(after[j].texts[0], row.texts[0], `row ${j} keeps its first cell`);
        assert.deepEqual(after[j].texts.slice(1), order.map((i) => row.texts[i]), `row ${j} reordered`);
    });
    assert.match(after[k].classes[0], / sortedAsc$/);
    assert.deepEqual(sorted(after[k].texts.slice(1), 1), after[k].texts.slice(1));
    assert_shading(after, 'after the row sort');
}

async function check_chassis_and_links(page) {
    const chassis = await page.evaluate(() => {
        const t = document.querySelector('table.one');
        const cells = Array.from(t.querySelectorAll('td, th'));
        return {
            handlers: cells.filter((c) => c.onclick).length
                + Array.from(t.rows).filter((r) => r.onmouseover || r.onmouseout).length,
            shaded: Array.from(t.rows).filter((r) => /\br[01]\b/.test(r.className)).length,
        };
    });
    assert.deepEqual(chassis, { handlers: 0, shaded: 0 }, 'chassis table left alone');

    await page.evaluate(() => document.querySelector('table.one a[href="#c3t5"]').click());
    const landed = await page.evaluate(() => {
        const target = document.querySelector(':target');
        const row = target && target.closest('tr');
        return {
            hash: location.hash,
            id: target && target.id,
            in_disk_table: !!(target && target.closest('table.vesk_table')),
            device: row && row.cells[0].textContent,
        };
    });
    assert.deepEqual(landed, { hash: '#c3t5', id: 'c3t5', in_disk_table: true, device: 'c3t5d0p0' });
}

// The status that tells CTest the test skipped itself (SKIP_RETURN_CODE).
const SKIPPED = 77;

// Skips only when Chromium itself is absent; a missing client is a failure.
function client(o) {
    if (!fs.existsSync(o.chromium)) {
        console.log(`browser page test skipped: Chromium is not installed (${o.chromium}); ` +
            'tools/setup-deps --tests installs it');
        process.exit(SKIPPED);
    }
    try {
        return require('puppeteer-core');
    } catch (e) {
        throw new Error('the pinned puppeteer-core is not installed in ' + __dirname +
            ' (tools/setup-deps --tests installs it with npm ci): ' + e.message);
    }
}

async function main() {
    const o = options();
    const puppeteer = client(o);
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-browser-'));
    let browser;
    try {
        const file = make_page(o, tmp);
        browser = await puppeteer.launch({
            executablePath: o.chromium,
            headless: true,
            args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--allow-file-access-from-files'],
        });
        const page = await browser.newPage();
        // A load handler of the page's own, set before the script runs.
        await page.evaluateOnNewDocument(() => {
            window.onload = function () {
                const row = document.querySelector('table.vesk_table tr');
                window.earlier = { ran: true, shaded_yet: row.className != '' };
            };
        });
        await page.goto('file://' + file, { waitUntil: 'load' });
        const load = await page.evaluate(() => ({ earlier: window.earlier,
            shaded: document.querySelector('table.vesk_table tr').className }));
        assert.deepEqual(load, { earlier: { ran: true, shaded_yet: false }, shaded: 'r0' },
            'the earlier load handler runs first, then the tables are prepared');
        assert_shading(await disk_table(page), 'on load');

        await check_column_sorts(page);
        await check_row_sort(page);
        await check_chassis_and_links(page);
        fs.mkdirSync(o.out, { recursive: true });
        await page.screenshot({ path: path.join(o.out, 'vesk_page.png'), fullPage: true });
        console.log('browser page test: all checks passed');
    } finally {
        if (browser)
            await browser.close();
        fs.rmSync(tmp, { recursive: true, force: true });
    }
}

main().catch((e) => {
    console.error('browser page test failed:', e && e.stack ? e.stack : e);
    process.exit(1);
});
