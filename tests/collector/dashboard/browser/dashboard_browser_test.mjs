// Starts the real collector behind a dashboard token, fills its store with
// documents that the real plug-in posts through userstat-host (ordinary
// installations and hostile values), and drives Debian's Chromium over the
// DevTools protocol: the charts must hold the report's numbers for each
// filter, a filter change must reach the charts and the address, no posted
// value may run as script, and the token rule must hold.
//
//   node dashboard_browser_test.mjs --collector BIN --host BIN --plugin SO
//        --examples DIR [--screenshot FILE.png] [--keep]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual, parseArgs } from 'node:util';

// Installed by scripts/install-deps.sh (npm ci from the lock file), since the
// tests run where no registry is reachable.
const puppeteer = await import('puppeteer-core').then((module) => module.default, () => {
  console.log('FAIL: puppeteer-core is not installed: run npm ci in ' + path.dirname(new URL(import.meta.url).pathname));
  process.exit(1);
});

const { values: options } = parseArgs({
  options: {
    collector: { type: 'string' }, host: { type: 'string' }, plugin: { type: 'string' },
    examples: { type: 'string' }, screenshot: { type: 'string' }, keep: { type: 'boolean' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
for (const name of ['collector', 'host', 'plugin', 'examples'])
  if (!options[name]) throw new Error('--' + name + ' is required');

const TOKEN = 'f00dfeedcafe0123456789abcdef4242';
const DAY = 86400;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dashboard-browser-'));
const failures = [];

function check(condition, what, detail) {
  if (condition) return;
  failures.push(what);
  console.log('FAIL: ' + what + (detail === undefined ? '' : '\n  ' + JSON.stringify(detail).slice(0, 2000)));
}

// What an installer can set that ends up as text on the page. Each value
// would, rendered as markup, set window.__pwned or open a dialog.
const HOSTILE = {
  markup: '<img src=x onerror="window.__pwned=1;alert(1)">',
  scriptEnd: '</script><script>window.__pwned=2;alert(2)</script>',
  formula: '=HYPERLINK("http://example.invalid")',  // no comma: dialogs are a comma list
  rightToLeft: '\u202eevil\u202c\u200fmarks',
  long: 'L'.repeat(100 * 1024),
};

// One run of the plug-in per row: the example installation with these
// variables on top, some posted again with an earlier timestamp so that the
// days differ (the plug-in always stamps the present).
const INSTALLATIONS = [
  { name: 'success', vars: {}, days_back: [0, 1, 2], repeats: 2 },
  { name: 'second success', vars: { KOVA_USER_STAT_INSTALL_TIME: '35', LANG: 'de_DE' }, days_back: [1] },
  { name: 'silent offline', vars: { ONLINE_INSTALLER_MODE: '0', KOVA_USER_STAT_DOWNLOAD_TIME: 'NA' },
    unset: ['gui'], set_flags: ['silent'], days_back: [] },
  { name: 'failure', vars: { KOVA_EXIT_CODE: '2', CURRENT_DIALOG: 'progress', SUITE_VERSION: '2026.0.5',
    KOVA_USER_STAT_VISITED_DIALOGS: 'welcome,license,progress' }, days_back: [2] },
  { name: 'cancel', vars: { KOVA_EXIT_CODE: '4', CURRENT_DIALOG: 'license', SUITE_VERSION: '2025.3.1',
    KOVA_USER_STAT_VISITED_DIALOGS: 'welcome,license' }, days_back: [] },
  { name: 'hostile product and dialogs', vars: {
    SUITE_NAME: HOSTILE.markup, KOVA_EXIT_CODE: '4', CURRENT_DIALOG: HOSTILE.scriptEnd,
    KOVA_USER_STAT_VISITED_DIALOGS: [HOSTILE.markup, HOSTILE.formula, HOSTILE.rightToLeft].join(','),
    LANG: HOSTILE.markup }, days_back: [1] },
  { name: 'hostile version and language', vars: {
    SUITE_VERSION: HOSTILE.scriptEnd, LANG: HOSTILE.rightToLeft, KOVA_EXIT_CODE: '1',
    CURRENT_DIALOG: HOSTILE.formula }, days_back: [] },
  // More dialogs than a chart shows: the CSV still has them all.
  { name: 'many dialogs', vars: { KOVA_EXIT_CODE: '4', CURRENT_DIALOG: 'step30',
    KOVA_USER_STAT_VISITED_DIALOGS: Array.from({ length: 30 }, (_, i) => 'step' + (i + 1)).join(',') },
    days_back: [] },
  { name: '100 KB values', vars: { LANG: HOSTILE.long, CURRENT_DIALOG: HOSTILE.long, KOVA_EXIT_CODE: '2' },
    days_back: [] },
  // Bytes that are not UTF-8: the plug-in writes them as their Latin-1
  // reading; the same document with the raw bytes put back does not parse
  // and is kept as not JSON.
  { name: 'invalid UTF-8', vars: { SUITE_NAME: Buffer.from([0x4b, 0xff, 0xfe, 0xc3, 0x28]),
    LANG: Buffer.from([0xed, 0xa0, 0x80]) }, days_back: [], raw_copy: true },
];

function varsFile(row) {
  // NAME=VALUE lines; a backslash starts an escape, so one is doubled.
  const lines = Object.entries(row.vars).map(([name, value]) =>
    Buffer.concat([Buffer.from(name + '='), Buffer.isBuffer(value) ? value : Buffer.from(value.replace(/\\/g, '\\\\')),
      Buffer.from('\n')]));
  (row.set_flags || []).forEach((flag) => lines.push(Buffer.from(flag + '\n')));
  const file = path.join(work, row.name.replace(/\W+/g, '-') + '.vars');
  fs.writeFileSync(file, Buffer.concat(lines));
  return file;
}

function startCollector() {
  const tokenFile = path.join(work, 'token');
  fs.writeFileSync(tokenFile, TOKEN + '\n');
  const child = spawn(options.collector, [
    '--db', path.join(work, 'store.sqlite'), '--listen', '127.0.0.1:0', '--dashboard-listen', '127.0.0.1:0',
    '--dashboard-token-file', tokenFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the collector did not start:\n' + log)), 20000);
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /listening on http:\/\/127\.0\.0\.1:(\d+)(\/\S*), dashboard on http:\/\/127\.0\.0\.1:(\d+)\//.exec(log);
      if (found) {
        clearTimeout(timer);
        resolve({ child, ingest: 'http://127.0.0.1:' + found[1] + found[2].replace(/,$/, ''),
          dashboard: 'http://127.0.0.1:' + found[3] });
      }
    });
    child.on('exit', (code) => reject(new Error('the collector exited with ' + code + ':\n' + log)));
  });
}

function post(url, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': body.length } },
    (response) => { response.resume(); response.on('end', () => resolve(response.statusCode)); });
    request.on('error', reject);
    request.end(body);
  });
}

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        body: Buffer.concat(chunks).toString('utf8') }));
    }).on('error', reject);
  });
}

async function fillStore(ingest) {
  for (const row of INSTALLATIONS) {
    const args = ['--plugin', options.plugin, '--vars', path.join(options.examples, 'gui-success.vars'),
      '--vars', varsFile(row), '--templates', options.examples,
      '--set', 'INSTALL_STATISTICS_SERVER_ADDRESS=' + ingest];
    (row.unset || []).forEach((name) => args.push('--unset', name));
    const run = spawnSync(options.host, args, { encoding: 'utf8' });
    const written = /see (\S+stat_data\.json)/.exec(run.stdout + run.stderr);
    if (run.status !== 0 || !written) throw new Error('userstat-host failed for ' + row.name + ':\n' + run.stderr);
    const document = fs.readFileSync(written[1]);
    // The document file posted twice: the second time is a repeat of the
    // same bytes, as curl's and wget's retries send.
    for (let i = 0; i < (row.repeats || 0); ++i) await post(ingest, document);
    fs.rmSync(path.dirname(written[1]), { recursive: true, force: true });
    if (row.raw_copy) {
      const broken = Buffer.concat([Buffer.from('{"product_name": "'), Buffer.from([0xff, 0xfe]),
        Buffer.from('", "rest": '), document, Buffer.from('}')]);
      const status = await post(ingest, broken);
      if (status !== 200) throw new Error('the raw copy of ' + row.name + ' got ' + status);
    }
    for (const back of row.days_back) {
      const text = document.toString('latin1');
      const stamp = Number(/"timestamp": (\d+)/.exec(text)[1]);
      const moved = text.replace(/"timestamp": \d+/, '"timestamp": ' + (stamp - back * DAY - (back ? 0 : 1)));
      const status = await post(ingest, Buffer.from(moved, 'latin1'));
      if (status !== 200) throw new Error('a re-dated copy of ' + row.name + ' got ' + status);
    }
  }
}

function report(filter) {
  const args = ['report', '--db', path.join(work, 'store.sqlite'), '--format', 'json'];
  Object.entries(filter).forEach(([name, value]) => args.push('--' + name, value));
  const run = spawnSync(options.collector, args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error('report failed: ' + run.stderr);
  return JSON.parse(run.stdout);
}

// What each chart must hold for a report, written out here rather than taken
// from the page's script, so that a mistake there shows.
const SHOWN_ROWS = 25;

function expectedCharts(r) {
  const counted = (all) => {
    const rows = all.slice(0, SHOWN_ROWS);
    return { labels: rows.map((x) => x.value), data: [rows.map((x) => x.count)], tableRows: rows.length };
  };
  const versions = r.versions.slice(0, SHOWN_ROWS);
  const timed = (t) => ({ labels: t.bins.length, data: [t.bins.map((b) => b.count)], marks: [t.median, t.p90] });
  const charts = {
    'per-day': { labels: r.per_day.map((d) => d.day), series: r.outcome_names,
      data: r.outcome_names.map((name) => r.per_day.map((d) => d[name])) },
    'versions': { labels: versions.map((v) => v.version), tableRows: versions.length,
      data: [versions.map((v) => Math.round((1000 * v.success) / v.total) / 10), versions.map((v) => v.total)] },
    'stopped-at': counted(r.stopped_at),
    'visited-before-stop': counted(r.visited_before_stop),
    'install-time': timed(r.times.install_time),
    'download-time': timed(r.times.download_time),
    'products-present': counted(r.products_present),
  };
  for (const [key, rows] of Object.entries(r.breakdowns)) charts['breakdown-' + key.replace('_', '-')] = counted(rows);
  return charts;
}

function pageCharts(page) {
  return page.evaluate(() => {
    const found = {};
    document.querySelectorAll('canvas[id^="chart-"]').forEach((canvas) => {
      const chart = Chart.getChart(canvas);
      const section = canvas.closest('section');
      found[canvas.id.slice('chart-'.length)] = {
        labels: chart.data.labels,
        series: chart.data.datasets.map((set) => set.label),
        data: chart.data.datasets.map((set) => set.data),
        marks: (chart.options.plugins.timeMarks.values || []).map(([, value]) => value),
        tableRows: section.querySelectorAll('tbody tr').length,
        lastCells: [...section.querySelectorAll('tbody tr')].map((row) => row.lastElementChild.textContent),
      };
    });
    return found;
  });
}

function compareCharts(found, r, view) {
  const expected = expectedCharts(r);
  check(isDeepStrictEqual(Object.keys(found).sort(), Object.keys(expected).sort()),
    view + ': the page has one chart per part of the report', Object.keys(found));
  for (const [id, want] of Object.entries(expected)) {
    const got = found[id];
    if (!got) continue;
    if (typeof want.labels === 'number') check(got.labels.length === want.labels, view + ': ' + id + ' bins', got.labels);
    else check(isDeepStrictEqual(got.labels, want.labels), view + ': ' + id + ' labels', [got.labels, want.labels]);
    check(isDeepStrictEqual(got.data, want.data), view + ': ' + id + ' numbers', [got.data, want.data]);
    if (want.series) check(isDeepStrictEqual(got.series, want.series), view + ': ' + id + ' series', got.series);
    if (want.marks) check(isDeepStrictEqual(got.marks, want.marks), view + ': ' + id + ' median and p90', got.marks);
    const rows = want.data[0].length;
    const tableRows = want.tableRows === undefined ? rows : want.tableRows;
    check(got.tableRows === Math.max(tableRows, 1), view + ': ' + id + ' table rows', got.tableRows);
    if (!want.series && id !== 'versions' && rows > 0)
      check(isDeepStrictEqual(got.lastCells, want.data[0].map(String)), view + ': ' + id + ' table counts', got.lastCells);
  }
}

async function waitForView(page, query) {
  await page.waitForFunction((q) => document.body.dataset.state !== 'loading' && document.body.dataset.query === q,
    { timeout: 20000 }, query);
  const state = await page.evaluate(() => [document.body.dataset.state, document.getElementById('status').textContent]);
  check(state[0] === 'ready', 'the view ' + JSON.stringify(query) + ' is drawn', state);
}

// Beyond loopback without a token file, the collector must not start.
function checkRefusalWithoutToken() {
  const run = spawnSync(options.collector, ['--db', path.join(work, 'refused.sqlite'), '--listen', '127.0.0.1:0',
    '--dashboard-listen', '0.0.0.0:0'], { encoding: 'utf8', timeout: 10000 });
  check(run.status !== 0 && run.status !== null && run.stderr.includes('--dashboard-token-file'),
    'the collector refuses a dashboard beyond loopback without a token', [run.status, run.signal, run.stderr]);
}

async function checkTokenRule(dashboard) {
  for (const target of ['/', '/dashboard.js', '/chart.js', '/api/summary'])
    for (const [what, headers] of [['no cookie', {}], ['a wrong cookie', { Cookie: 'userstat_dashboard=' + TOKEN.slice(1) + 'x' }]]) {
      const answer = await get(dashboard + target, headers);
      check(answer.status === 401, target + ' with ' + what + ' answers 401', answer.status);
    }
  const answer = await get(dashboard + '/api/summary', { Cookie: 'userstat_dashboard=' + TOKEN });
  check(answer.status === 200, '/api/summary with the cookie answers 200', answer.status);
  return answer.status === 200 ? JSON.parse(answer.body) : null;
}

async function main() {
  const collector = await startCollector();
  let browser;
  try {
    await fillStore(collector.ingest);
    const whole = report({});
    console.log('store: ' + whole.documents + ' documents, ' + whole.duplicates + ' repeats, ' + whole.not_json +
      ' not JSON');
    check(whole.not_json === 1, 'the raw invalid UTF-8 document is kept as not JSON', whole.not_json);
    check(whole.breakdowns.lang.some((x) => x.value === '\u00ed\u00a0\u0080'),
      'bytes outside UTF-8 reach the report as their Latin-1 reading', whole.breakdowns.lang.map((x) => x.value));
    check(whole.stopped_at.some((x) => x.value === HOSTILE.scriptEnd), 'a hostile dialog reached the report');
    check(whole.visited_before_stop.length > SHOWN_ROWS, 'more dialogs than a chart shows', whole.visited_before_stop.length);

    checkRefusalWithoutToken();
    const served = await checkTokenRule(collector.dashboard);
    check(isDeepStrictEqual(served, whole), 'GET /api/summary is the command line\'s report');

    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--user-data-dir=' + path.join(work, 'profile')];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: options.chromium, headless: true, args,
      ignoreDefaultArgs: ['--user-data-dir'] });
    const page = await browser.newPage();
    const problems = [];
    page.on('console', (message) => { if (message.type() === 'error') problems.push('console: ' + message.text()); });
    page.on('pageerror', (error) => problems.push('page error: ' + error.message));
    page.on('dialog', async (dialog) => { problems.push('dialog: ' + dialog.message()); await dialog.dismiss(); });
    await page.setViewport({ width: 1280, height: 900 });

    const refused = await page.goto(collector.dashboard + '/?version=2026.1.0');
    check(refused.status() === 401, 'the page without the token answers 401', refused.status());
    check(await page.$('input[name="token"]') !== null, 'the refusal offers the token form');
    problems.length = 0;  // the 401 itself is logged by the browser

    // The form: the token typed once, and the view asked for comes back.
    await page.type('input[name="token"]', TOKEN);
    await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
    check(new URL(page.url()).search === '?version=2026.1.0', 'the form returns to the view asked for', page.url());
    await waitForView(page, 'version=2026.1.0');
    const cookie = (await page.cookies()).find((c) => c.name === 'userstat_dashboard');
    check(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', 'the token is kept HttpOnly, SameSite=Strict', cookie);
    check(await page.evaluate(() => document.cookie) === '', 'scripts cannot read the token');
    compareCharts(await pageCharts(page), report({ version: '2026.1.0' }), 'version 2026.1.0');

    // A filter typed and applied by a click: charts and address follow.
    await page.click('#filter-clear');
    await waitForView(page, '');
    compareCharts(await pageCharts(page), whole, 'no filter');
    const figures = await page.$$eval('#figures dt',
      (terms) => Object.fromEntries(terms.map((term) => [term.textContent, term.nextElementSibling.textContent])));
    const machines = whole.machines;
    const estimated = machines.estimated + ' (' + machines.estimated_low + ' to ' + machines.estimated_high + ')';
    check(figures['Machine codes seen'] === String(machines.distinct) && figures['Machines (estimated)'] === estimated,
      'the header shows the machine codes seen and the estimate with its range', [figures, machines]);
    const day = whole.per_day[whole.per_day.length - 1].day;
    await page.$eval('#filter-since', (input, value) => { input.value = value; }, day);
    await page.type('#filter-product', 'Kova Studio 2026');
    await page.click('#filter-apply');
    const query = 'since=' + day + '&product=Kova+Studio+2026';
    await waitForView(page, query);
    check(new URL(page.url()).search === '?' + query, 'the address holds the filters', page.url());
    compareCharts(await pageCharts(page), report({ since: day, product: 'Kova Studio 2026' }), query);

    // A shared link of a hostile product opens as that view.
    const shared = new URLSearchParams({ product: HOSTILE.markup }).toString();
    await page.goto(collector.dashboard + '/?' + shared);
    await waitForView(page, shared);
    check(await page.$eval('#filter-product', (input) => input.value) === HOSTILE.markup,
      'a shared address fills the filter form');
    compareCharts(await pageCharts(page), report({ product: HOSTILE.markup }), 'hostile product');

    // Back through the history to the earlier views.
    await page.goBack();
    await waitForView(page, query);

    // The CSV of the hostile dialogs: whole values, formulas neutralised.
    await page.goto(collector.dashboard + '/');
    await waitForView(page, '');
    const downloads = path.join(work, 'downloads');
    fs.mkdirSync(downloads);
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#visited-before-stop button.csv');
    const csvFile = path.join(downloads, 'visited-before-stop.csv');
    for (let i = 0; i < 100 && !fs.existsSync(csvFile); ++i) await new Promise((done) => setTimeout(done, 100));
    const csv = fs.existsSync(csvFile) ? fs.readFileSync(csvFile, 'utf8') : '';
    const lines = csv.trimEnd().split('\r\n');
    check(lines.length === whole.visited_before_stop.length + 1, 'the CSV has a row per dialog', lines.length);
    const quoted = (text) => text.replace(/"/g, '""');
    check(csv.includes('"\'' + quoted(HOSTILE.formula) + '"'), 'a formula is neutralised in the CSV', lines);
    check(csv.includes('"' + quoted(HOSTILE.markup) + '"'), 'markup is kept whole in the CSV', lines);

    check(await page.evaluate(() => window.__pwned) === undefined, 'no posted value ran as script');
    check(await page.$('main img') === null, 'no posted value became an element');
    check(problems.length === 0, 'the console shows no error and no dialog opened', problems);

    if (options.screenshot) {
      const shot = await session.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true,
        clip: await page.evaluate(() => ({ x: 0, y: 0, width: document.documentElement.scrollWidth,
          height: document.documentElement.scrollHeight, scale: 1 })) });
      fs.writeFileSync(options.screenshot, Buffer.from(shot.data, 'base64'));
      console.log('screenshot: ' + options.screenshot);
    }
  } finally {
    if (browser) await browser.close();
    collector.child.kill('SIGTERM');
    if (!options.keep) fs.rmSync(work, { recursive: true, force: true });
  }
  if (failures.length) {
    console.log(failures.length + ' check(s) failed');
    process.exit(1);
  }
  console.log('all checks passed');
}

main().catch((error) => {
  console.log('FAIL: ' + (error.stack || error));
  process.exit(1);
});
