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
  { name: 'success', vars: {}, days_back: [0, 1, 2, 10], repeats: 2 },
  { name: 'second success', vars: { KOVA_USER_STAT_INSTALL_TIME: '35', LANG: 'de_DE' }, days_back: [1] },
  { name: 'silent offline', vars: { ONLINE_INSTALLER_MODE: '0', KOVA_USER_STAT_DOWNLOAD_TIME: 'NA' },
    unset: ['gui'], set_flags: ['silent'], days_back: [] },
  { name: 'failure', vars: { KOVA_EXIT_CODE: '2', CURRENT_DIALOG: 'progress', SUITE_VERSION: '2026.0.5',
    KOVA_USER_STAT_VISITED_DIALOGS: 'welcome,license,progress', KOVA_USER_STAT_UNITS_RETCODES: 'kcc:0,kmx:3,kdb:0',
    KOVA_USER_STAT_PREREQS: 'disk_space:ok,32bit_libs:missing' }, days_back: [2] },
  { name: 'cancel', vars: { KOVA_EXIT_CODE: '4', CURRENT_DIALOG: 'license', SUITE_VERSION: '2025.3.1',
    KOVA_USER_STAT_VISITED_DIALOGS: 'welcome,license', KOVA_USER_STAT_UNITS_RETCODES: 'not a list',
    KOVA_MODE: 'download' }, days_back: [] },
  // Another product with the same version string: a row of its own.
  { name: 'other product', vars: { SUITE_NAME: 'Kova Lite ${SUITE_YEAR}', KOVA_EXIT_CODE: '1',
    KOVA_USER_STAT_UNITS_RETCODES: 'kcc:0,kmx:3,kdb:7', KOVA_USER_STAT_PREREQS: 'disk_space:low,32bit_libs:ok' },
  days_back: [1] },
  { name: 'hostile product and dialogs', vars: {
    SUITE_NAME: HOSTILE.markup, KOVA_EXIT_CODE: '4', CURRENT_DIALOG: HOSTILE.scriptEnd,
    KOVA_USER_STAT_VISITED_DIALOGS: [HOSTILE.markup, HOSTILE.formula, HOSTILE.rightToLeft].join(','),
    LANG: HOSTILE.markup }, days_back: [1] },
  { name: 'hostile version and language', vars: {
    SUITE_VERSION: HOSTILE.scriptEnd, LANG: HOSTILE.rightToLeft, KOVA_EXIT_CODE: '1',
    CURRENT_DIALOG: HOSTILE.formula, KOVA_USER_STAT_UNITS_RETCODES: HOSTILE.markup + ':7',
    KOVA_USER_STAT_PREREQS: HOSTILE.scriptEnd + ':' + HOSTILE.markup,
    KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE: HOSTILE.markup }, days_back: [] },
  // Quick installations, one in each of the shorter time bins: many bins,
  // and the median and p90 in the last of them, at the chart's right edge.
  { name: 'quick', vars: {}, days_back: [], install_times: [1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 75, 90, 120, 150] },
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
    for (const [i, seconds] of (row.install_times || []).entries()) {
      const text = document.toString('latin1');
      const stamp = Number(/"timestamp": (\d+)/.exec(text)[1]);
      const timed = text.replace(/"install_time": "[^"]*"/, '"install_time": "' + seconds + '"')
        .replace(/"timestamp": \d+/, '"timestamp": ' + (stamp - i - 1));
      if (timed === text) throw new Error('no install time in the document of ' + row.name);
      const status = await post(ingest, Buffer.from(timed, 'latin1'));
      if (status !== 200) throw new Error('a copy of ' + row.name + ' with another install time got ' + status);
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

// What each chart and table must hold for a report, written out here rather
// than taken from the page's script, so that a mistake there shows. A part
// the report lacks (an older collector's) must be off the page.
const SHOWN_ROWS = 25;
const percent = (x) => (typeof x === 'number' ? (100 * x).toFixed(1) + '%' : '–');
const rateOf = (rate) => (rate !== null && typeof rate === 'object' ? rate.rate : rate);
const knownRate = (row) => {
  const known = row.success + row.fail + row.cancel;
  return known > 0 ? row.success / known : null;
};
const versionName = (row) => (row.product ? row.product + ' ' + row.version : row.version);
const others = (r, list, blanks) => {
  const rest = (r.others || {})[list];
  return rest ? [['(' + rest.values + ' others)', ...Array(blanks).fill(''), String(rest.count), percent(rest.share)]] : [];
};

function expectedCharts(r) {
  const names = r.outcome_names;
  const counted = (all, list) => {
    const rows = all.slice(0, SHOWN_ROWS);
    return { labels: rows.map((x) => x.value), data: [rows.map((x) => x.count)],
      table: all.map((x) => [x.value, String(x.count), percent(x.share)]).concat(others(r, list, 0)).slice(0, SHOWN_ROWS) };
  };
  const versions = r.versions.slice(0, SHOWN_ROWS);
  const versionRate = (v) => rateOf(v.success_rate === undefined ? knownRate(v) : v.success_rate);
  const timed = (t) => ({ labels: t.bins.length, ticks: t.bins.length, data: [t.bins.map((b) => b.count)],
    marks: [t.median, t.p90],
    table: t.bins.map((b) => [String(b.low), b.high === null ? '' : String(b.high), String(b.count)]) });
  const charts = {
    'per-day': { labels: r.per_day.map((d) => d.day), series: names,
      data: names.map((name) => r.per_day.map((d) => d[name])),
      table: r.per_day.map((d) => [d.day].concat(names.map((name) => String(d[name])))) },
    'versions': { labels: versions.map(versionName), types: ['bar', 'bar'],
      data: [versions.map((v) => (versionRate(v) === null ? null : Math.round(1000 * versionRate(v)) / 10)),
        versions.map((v) => v.total)],
      table: r.versions.map((v) => [v.product === undefined ? '–' : v.product, v.version, String(v.total), percent(v.share)]
        .concat(names.map((name) => String(v[name])), [percent(versionRate(v))]))
        .concat(others(r, 'versions', 1)).slice(0, SHOWN_ROWS) },
    'stopped-at': counted(r.stopped_at, 'stopped_at'),
    'visited-before-stop': counted(r.visited_before_stop, 'visited_before_stop'),
    'install-time': timed(r.times.install_time),
    'download-time': timed(r.times.download_time),
    'products-present': counted(r.products_present, 'products_present'),
  };
  for (const [key, rows] of Object.entries(r.breakdowns))
    charts['breakdown-' + key.replace(/_/g, '-')] = counted(rows, key);
  if (r.products) {
    const rows = r.products.slice(0, SHOWN_ROWS);
    charts.products = { labels: rows.map((p) => p.product), series: names,
      data: names.map((name) => rows.map((p) => p[name])),
      table: r.products.map((p) => [p.product, String(p.total), percent(p.share)]
        .concat(names.map((name) => String(p[name])), [percent(rateOf(p.success_rate))]))
        .concat(others(r, 'products', 0)).slice(0, SHOWN_ROWS) };
  }
  if (r.failures) {
    const f = r.failures;
    const rows = f.units.map((u) => ['unit ' + u.unit + ' returned ' + u.code, u.count, u.share])
      .concat(f.prerequisites.map((p) => ['prerequisite ' + p.name + ': ' + p.state, p.count, p.share]))
      .concat([['units_retcodes', 'unit codes'], ['prereqs', 'prerequisites']].filter(([key]) => f.unreadable[key] > 0)
        .map(([key, what]) => ['unreadable ' + what, f.unreadable[key], undefined]));
    charts['why-failed'] = { labels: rows.slice(0, SHOWN_ROWS).map((x) => x[0]),
      data: [rows.slice(0, SHOWN_ROWS).map((x) => x[1])],
      table: rows.slice(0, SHOWN_ROWS).map(([label, count, share]) => [label, String(count), percent(share)]) };
  }
  if (r.prerequisite_states) {
    const all = r.prerequisite_states;
    const prerequisites = [...new Set(all.map((x) => x.name))];
    const states = [...new Set(all.map((x) => x.state))];
    charts['prerequisite-states'] = { labels: prerequisites, series: states,
      data: states.map((state) => prerequisites.map((name) =>
        all.filter((x) => x.name === name && x.state === state).reduce((sum, x) => sum + x.count, 0))),
      table: all.slice(0, SHOWN_ROWS).map((x) => [x.name, x.state, String(x.count), percent(x.share)]) };
  }
  if (r.by_period) {
    const p = r.by_period;
    const series = p.series.map((x) => (x.other ? 'other' : versionName(x)));
    charts['by-period'] = { labels: p.rows.map((row) => row.period), series,
      data: series.map((_, i) => p.rows.map((row) => row.counts[i])),
      table: p.rows.map((row) => [row.period].concat(row.counts.map(String))) };
  }
  return charts;
}

function pageCharts(page) {
  return page.evaluate(() => {
    const found = {};
    document.querySelectorAll('main canvas[id^="chart-"]').forEach((canvas) => {
      const chart = Chart.getChart(canvas);
      const section = canvas.closest('section');
      // The histograms' median and p90 labels, where they were written.
      const marks = [];
      const context = chart.ctx;
      const fillText = context.fillText;
      context.fillText = function (text, x, y, ...rest) {
        const width = this.measureText(text).width;
        const left = this.textAlign === 'right' || this.textAlign === 'end' ? x - width : x;
        if (/^(median|p90) /.test(String(text))) marks.push({ text: String(text), left, right: left + width });
        return fillText.call(this, text, x, y, ...rest);
      };
      chart.draw();
      context.fillText = fillText;
      found[canvas.id.slice('chart-'.length)] = {
        labels: chart.data.labels,
        series: chart.data.datasets.map((set) => set.label),
        data: chart.data.datasets.map((set) => set.data),
        types: chart.data.datasets.map((set) => set.type || chart.config.type),
        ticks: chart.scales.x.ticks.length,
        marks: (chart.options.plugins.timeMarks.values || []).map(([, value]) => value),
        markLabels: marks, width: chart.width,
        table: [...section.querySelectorAll('tbody tr')].map((row) =>
          [...row.cells].map((cell) => cell.title || cell.textContent)),
      };
    });
    return found;
  });
}

function compareCharts(found, r, view) {
  const expected = expectedCharts(r);
  check(isDeepStrictEqual(Object.keys(found).sort(), Object.keys(expected).sort()),
    view + ': the page has one chart per part of the report', [Object.keys(found), Object.keys(expected)]);
  const installations = r.per_day.reduce((sum, d) => sum + r.outcome_names.reduce((n, name) => n + d[name], 0), 0);
  for (const [id, want] of Object.entries(expected)) {
    const got = found[id];
    if (!got) continue;
    if (typeof want.labels === 'number') check(got.labels.length === want.labels, view + ': ' + id + ' bins', got.labels);
    else check(isDeepStrictEqual(got.labels, want.labels), view + ': ' + id + ' labels', [got.labels, want.labels]);
    check(isDeepStrictEqual(got.data, want.data), view + ': ' + id + ' numbers', [got.data, want.data]);
    if (want.series) check(isDeepStrictEqual(got.series, want.series), view + ': ' + id + ' series', got.series);
    if (want.types) check(isDeepStrictEqual(got.types, want.types), view + ': ' + id + ' drawn as bars', got.types);
    if (want.ticks !== undefined) check(got.ticks === want.ticks, view + ': ' + id + ' labels every bin', got.ticks);
    if (want.marks) {
      check(isDeepStrictEqual(got.marks, want.marks), view + ': ' + id + ' median and p90', got.marks);
      check(got.markLabels.length === want.marks.filter((x) => x !== null).length &&
        got.markLabels.every((mark) => mark.left >= 0 && mark.right <= got.width),
      view + ': ' + id + ' median and p90 labels lie inside the chart', [got.markLabels, got.width]);
    }
    if (want.table.length > 0) {
      check(isDeepStrictEqual(got.table, want.table), view + ': ' + id + ' table', [got.table, want.table]);
    } else {
      // An empty table says what is empty: "no installations" only when
      // the view has none.
      const said = got.table.length === 1 && got.table[0].length === 1 ? got.table[0][0] : null;
      check(said !== null && (said === 'No installations in this view.') === (installations === 0),
        view + ': ' + id + ' says what is empty', [said, installations]);
    }
  }
}

// The headline numbers: installations are the JSON documents (the daily
// chart's sum, not bodies that are not JSON), the success rate with its
// denominator, and each one's change against the period before.
async function checkFigures(page, r, view) {
  const figures = await page.$$eval('#figures > div', (groups) => Object.fromEntries(groups.map((group) =>
    [group.id.slice('figure-'.length), [...group.querySelectorAll('dd')].map((line) => line.textContent)])));
  const installations = r.per_day.reduce((sum, d) => sum + r.outcome_names.reduce((n, name) => n + d[name], 0), 0);
  if (r.installations !== undefined) check(r.installations === installations, view + ': the report\'s installations are its days\' sum');
  const signed = (n) => (n > 0 ? '+' : n < 0 ? '−' : '±') + Math.abs(n);
  const change = (key, text) => (r.previous && r.change && r.change[key] !== null && r.change[key] !== undefined
    ? [text] : []);
  const machines = r.machines;
  const estimated = machines.estimated + ' (' + machines.estimated_low + ' to ' + machines.estimated_high + ')';
  const want = {
    'installations': [String(installations)].concat(change('installations',
      r.change && signed(r.change.installations) + ' against ' + r.previous?.installations)),
    'machines': [estimated].concat(change('machines_estimated',
      r.change && signed(r.change.machines_estimated) + ' against ' + r.previous?.machines_estimated)),
    'machine-codes': [String(machines.distinct)],
    'not-json': [String(r.not_json)],
  };
  if (r.success_rate) {
    want['success-rate'] = [percent(r.success_rate.rate),
      'of ' + r.success_rate.known + ' with a known outcome; ' + r.success_rate.na + ' NA apart']
      .concat(change('success_rate', r.change && signed(Math.round(1000 * r.change.success_rate) / 10) +
        ' points against ' + percent(rateOf(r.previous?.success_rate))));
  }
  for (const [id, lines] of Object.entries(want))
    check(isDeepStrictEqual(figures[id], lines), view + ': the header\'s ' + id, [figures[id], lines]);
  const span = await page.$eval('#data-span', (line) => line.textContent);
  check(span === (r.data.from === null ? 'No data in this view.' : 'Data from ' + r.data.from + ' to ' + r.data.to +
    ', last received ' + r.data.last_received.replace('T', ' ').replace(/Z$/, ' UTC')), view + ': the data span on top', span);
  const notice = await page.$eval('#notice', (line) => (line.hidden ? null : line.textContent));
  check((notice !== null && notice.startsWith('This filter matches nothing')) === (r.filter_matched === false),
    view + ': "matches nothing" exactly when the filter matched no document', [notice, r.filter_matched]);
}

async function checkView(page, r, view) {
  compareCharts(await pageCharts(page), r, view);
  await checkFigures(page, r, view);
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
    // The fixture reaches every part of the report that the page draws.
    const parts = ['installations', 'success_rate', 'failures', 'prerequisite_states', 'products', 'by_period',
      'filter_matched'];
    check(parts.every((name) => whole[name] !== undefined), 'the report has every part', parts.filter((n) => !(n in whole)));
    if (parts.every((name) => whole[name] !== undefined)) {
      check(whole.failures.units.some((x) => x.unit === HOSTILE.markup && String(x.code) === '7') &&
        whole.failures.unreadable.units_retcodes > 0, 'a hostile unit and an unreadable list among the causes',
      whole.failures);
      check(whole.prerequisite_states.some((x) => x.name === HOSTILE.scriptEnd && x.state === HOSTILE.markup),
        'a hostile prerequisite among the states', whole.prerequisite_states);
      const shared = whole.versions.filter((x) => x.version === '2026.1.0').map((x) => x.product);
      check(shared.includes('Kova Studio 2026') && shared.includes('Kova Lite 2026'), 'two products share a version',
        shared);
      check(whole.breakdowns.integration_type.some((x) => x.value === HOSTILE.markup), 'a hostile integration type',
        whole.breakdowns.integration_type);
      // Each counted list has its shares, so that the tables' shares are
      // numbers, not the dash of a missing one.
      const lists = [whole.versions, whole.products, whole.stopped_at, whole.visited_before_stop, whole.failures.units,
        whole.failures.prerequisites, whole.prerequisite_states, ...Object.values(whole.breakdowns)];
      check(lists.every((list) => list.every((x) => typeof x.share === 'number')), 'every counted entry has its share');
    }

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
    await checkView(page, report({ version: '2026.1.0' }), 'version 2026.1.0');

    // A filter typed and applied by a click: charts and address follow.
    await page.click('#filter-clear');
    await waitForView(page, '');
    await checkView(page, whole, 'no filter');

    // The windows: the last 7 days end today (UTC), compared with the 7
    // days before; "All" has nothing to compare with.
    const today = (back) => new Date(Date.now() - back * DAY * 1000).toISOString().slice(0, 10);
    const windows = [['7', today(6), today(0)], ['30', today(29), today(0)], ['365', today(364), today(0)], ['', '', '']];
    for (const [days, since, until] of windows) {
      await page.click('#windows button[data-days="' + days + '"]');
      const windowQuery = since ? 'since=' + since + '&until=' + until : '';
      await waitForView(page, windowQuery);
      check(new URL(page.url()).search === (windowQuery ? '?' + windowQuery : ''), 'the window ' + days + ' is in the address',
        page.url());
      const pressed = await page.$$eval('#windows button[aria-pressed="true"]', (buttons) => buttons.map((b) => b.dataset.days));
      check(isDeepStrictEqual(pressed, [days]), 'the window ' + days + ' is marked', pressed);
      const r = report(since ? { since, until } : {});
      if (r.previous !== undefined) check((r.previous === null) === !since, 'the window ' + days + ' has a period before', r.previous);
      await checkView(page, r, 'window ' + (days || 'all'));
    }
    const day = whole.per_day[whole.per_day.length - 1].day;
    await page.$eval('#filter-since', (input, value) => { input.value = value; }, day);
    await page.type('#filter-product', 'Kova Studio 2026');
    await page.click('#filter-apply');
    const query = 'since=' + day + '&product=Kova+Studio+2026';
    await waitForView(page, query);
    check(new URL(page.url()).search === '?' + query, 'the address holds the filters', page.url());
    await checkView(page, report({ since: day, product: 'Kova Studio 2026' }), query);

    // A shared link of a hostile product opens as that view.
    const shared = new URLSearchParams({ product: HOSTILE.markup }).toString();
    await page.goto(collector.dashboard + '/?' + shared);
    await waitForView(page, shared);
    check(await page.$eval('#filter-product', (input) => input.value) === HOSTILE.markup,
      'a shared address fills the filter form');
    await checkView(page, report({ product: HOSTILE.markup }), 'hostile product');

    // Back through the history to the earlier views.
    await page.goBack();
    await waitForView(page, query);

    // A product no installation has: the page says so.
    const nothing = new URLSearchParams({ product: 'kova studio 2026' }).toString();
    await page.goto(collector.dashboard + '/?' + nothing);
    await waitForView(page, nothing);
    const unmatched = report({ product: 'kova studio 2026' });
    check(unmatched.filter_matched === false, 'a product in the wrong case matches nothing', unmatched.filter_matched);
    await checkView(page, unmatched, 'a product that matches nothing');

    // The product field offers the view's products whatever product is
    // chosen, the version field that product's versions.
    {
      const offered = await page.$$eval('#known-products option', (options) => options.map((o) => o.value));
      check(isDeepStrictEqual(offered, whole.products.map((p) => p.product)), 'the product field offers the products',
        [offered, whole.products]);
      check(offered.includes('Kova Lite 2026') && offered.includes(HOSTILE.markup), 'both products and the hostile one offered',
        offered);
    }
    await page.goto(collector.dashboard + '/?' + shared);
    await waitForView(page, shared);
    const versionsOffered = await page.$$eval('#known-versions option', (options) => options.map((o) => o.value));
    const hostileVersions = [...new Set(whole.versions.filter((v) => v.product === HOSTILE.markup).map((v) => v.version))];
    check(hostileVersions.length > 0 && isDeepStrictEqual(versionsOffered, hostileVersions),
      'the version field offers the chosen product\'s versions', [versionsOffered, hostileVersions]);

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
    check(lines[0] === '"Dialog","Installations","Share"', 'the CSV has the share', lines[0]);
    const quoted = (text) => text.replace(/"/g, '""');
    check(csv.includes('"\'' + quoted(HOSTILE.formula) + '"'), 'a formula is neutralised in the CSV', lines);
    check(csv.includes('"' + quoted(HOSTILE.markup) + '"'), 'markup is kept whole in the CSV', lines);

    // Over time per week: the chart follows the report's by=week.
    {
      await page.select('#filter-by', 'week');
      await page.click('#filter-apply');
      await waitForView(page, 'by=week');
      const weekly = report({ by: 'week' });
      check(weekly.by_period.unit === 'week', 'the report counts per week', weekly.by_period.unit);
      await checkView(page, weekly, 'per week');
      await page.click('#by-period button.csv');
      const periodFile = path.join(downloads, 'by-period.csv');
      for (let i = 0; i < 100 && !fs.existsSync(periodFile); ++i) await new Promise((done) => setTimeout(done, 100));
      const periods = fs.existsSync(periodFile) ? fs.readFileSync(periodFile, 'utf8').trimEnd().split('\r\n') : [];
      check(periods.length === weekly.by_period.rows.length + 1 &&
        periods.slice(1).every((line, i) => line === [weekly.by_period.rows[i].period, ...weekly.by_period.rows[i].counts]
          .map((cell) => '"' + cell + '"').join(',')), 'the CSV of installations over time has a row per week', periods);
    }

    check(await page.evaluate(() => window.__pwned) === undefined, 'no posted value ran as script');
    check(await page.$('body img') === null, 'no posted value became an element');
    check(problems.length === 0, 'the console shows no error and no dialog opened', problems);

    if (options.screenshot) {
      await page.goto(collector.dashboard + '/');
      await waitForView(page, '');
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
