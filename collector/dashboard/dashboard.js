// The dashboard's script: reads the filters from the address, fetches the
// report, and draws each chart with its table and CSV download. Every value
// comes from documents that anyone can post, so it only ever reaches the
// page as text: textContent, attribute values, and canvas text.
'use strict';

(function () {
  const OUTCOME_COLORS = { success: '#2e7d32', fail: '#c62828', cancel: '#ef8f00', NA: '#9e9e9e' };
  const SERIES_COLORS = ['#1565c0', '#6a1b9a', '#00838f', '#ad1457', '#4e342e', '#558b2f', '#283593', '#bf360c'];
  const FILTER_NAMES = ['since', 'until', 'product', 'version'];
  // A posted value may be 100 KB long: labels and cells show its start, the
  // CSV keeps it whole.
  const LABEL_CHARACTERS = 32;
  const CELL_CHARACTERS = 120;
  // Lists of values (languages, dialogs, release texts) are as long as
  // posters make them: the chart and its table show the most frequent, the
  // CSV has every row.
  const SHOWN_ROWS = 25;

  function shorten(text, limit) {
    const characters = Array.from(String(text));
    return characters.length > limit ? characters.slice(0, limit - 1).join('') + '…' : characters.join('');
  }

  function element(name, text) {
    const made = document.createElement(name);
    if (text !== undefined) made.textContent = String(text);
    return made;
  }

  function percent(part, whole) {
    return whole > 0 ? Math.round((1000 * part) / whole) / 10 : 0;
  }

  // A list of {value, count}: one bar per value, most frequent first. The
  // report gives the most frequent values only; the rest of the list named
  // `listName` is one total in its "others", the table's last row.
  function countChart(id, title, pick, valueName, listName) {
    return {
      id, title, horizontal: true,
      build(report) {
        const all = pick(report) || [];
        const rows = all.slice(0, SHOWN_ROWS);
        const others = (report.others || {})[listName];
        const tableRows = all.map((row) => [row.value, row.count]);
        if (others) tableRows.push(['(' + others.values + ' others)', others.count]);
        return {
          labels: rows.map((row) => row.value),
          datasets: [{ label: 'Installations', data: rows.map((row) => row.count), color: SERIES_COLORS[0] }],
          note: shownOf(all.length),
          tableRows: SHOWN_ROWS,
          columns: [valueName, 'Installations'],
          rows: tableRows,
        };
      },
    };
  }

  function timeChart(id, title, key) {
    return {
      id, title, histogram: true,
      build(report) {
        const times = (report.times && report.times[key]) || { bins: [] };
        const bins = times.bins || [];
        return {
          labels: bins.map(binLabel),
          datasets: [{ label: 'Installations', data: bins.map((bin) => bin.count), color: SERIES_COLORS[2] }],
          marks: { bins, values: [['median', times.median], ['p90', times.p90]] },
          note: 'count ' + times.count + ', missing ' + times.missing + ', median ' + shown(times.median) +
            ', p90 ' + shown(times.p90) + ', p99 ' + shown(times.p99),
          columns: ['From (s)', 'To (s)', 'Installations'],
          rows: bins.map((bin) => [bin.low, bin.high === null ? '' : bin.high, bin.count]),
        };
      },
    };
  }

  // Only bins that hold a time are listed; the last has no upper edge.
  function binLabel(bin) {
    return bin.high === null || bin.high === undefined ? bin.low + '+' : bin.low + '–' + bin.high;
  }

  function inBin(value, bin) {
    return value >= bin.low && (bin.high === null || bin.high === undefined || value < bin.high);
  }

  function shownOf(count) {
    return count > SHOWN_ROWS ? 'The ' + SHOWN_ROWS + ' most frequent of ' + count + '; the CSV has them all.' : '';
  }

  function shown(value) {
    return value === null || value === undefined ? '–' : String(value);
  }

  // The estimate with its range, or only its lower bound once nearly every
  // code has been seen.
  function estimatedMachines(machines) {
    if (machines.more_than !== null && machines.more_than !== undefined) return 'more than ' + machines.more_than;
    if (machines.estimated === null || machines.estimated === undefined) return null;
    return machines.estimated + ' (' + machines.estimated_low + ' to ' + machines.estimated_high + ')';
  }

  const BREAKDOWNS = [
    ['platform', 'Platforms', 'Platform'],
    ['release', 'Release texts (first line)', 'Release'],
    ['arch_bits', 'Architecture bits', 'Bits'],
    ['ui_mode', 'UI modes', 'UI mode'],
    ['installer_mode', 'Online and offline', 'Mode'],
    ['source', 'Internal and external', 'Origin'],
    ['lang', 'Languages', 'Language'],
    ['cpu_vendor', 'CPU vendors', 'Vendor'],
    ['mode', 'Installer modes (install, download)', 'Mode'],
    ['action', 'Actions', 'Action'],
    ['integration_type', 'IDE integration', 'Integration'],
  ];

  const CHARTS = [
    {
      id: 'per-day', title: 'Installations per day, by outcome', stacked: true, wide: true,
      build(report) {
        const names = report.outcome_names;
        const days = report.per_day || [];
        return {
          labels: days.map((day) => day.day),
          datasets: names.map((name, i) => ({
            label: name, data: days.map((day) => day[name] || 0),
            color: OUTCOME_COLORS[name] || SERIES_COLORS[i % SERIES_COLORS.length],
          })),
          columns: ['Day'].concat(names),
          rows: days.map((day) => [day.day].concat(names.map((name) => day[name] || 0))),
        };
      },
    },
    {
      id: 'versions', title: 'Success rate per product version', rate: true, wide: true,
      build(report) {
        const names = report.outcome_names;
        const all = report.versions || [];
        const versions = all.slice(0, SHOWN_ROWS);
        return {
          note: shownOf(all.length),
          tableRows: SHOWN_ROWS,
          labels: versions.map((row) => row.version),
          datasets: [
            { label: 'Success rate (%)', data: versions.map((row) => percent(row.success, row.total)),
              color: OUTCOME_COLORS.success, axis: 'rate' },
            { label: 'Installations', data: versions.map((row) => row.total), color: SERIES_COLORS[0],
              axis: 'count', type: 'line' },
          ],
          columns: ['Version', 'Installations'].concat(names, ['Success rate (%)']),
          rows: all.map((row) =>
            [row.version, row.total].concat(names.map((name) => row[name] || 0), [percent(row.success, row.total)])),
        };
      },
    },
    countChart('stopped-at', 'Where failed and cancelled installations stopped', (r) => r.stopped_at, 'Dialog',
      'stopped_at'),
    countChart('visited-before-stop', 'Dialogs visited most before they stopped',
      (r) => r.visited_before_stop, 'Dialog', 'visited_before_stop'),
  ].concat(
    BREAKDOWNS.map(([key, title, valueName]) =>
      countChart('breakdown-' + key.replace('_', '-'), title, (r) => (r.breakdowns || {})[key], valueName,
        key)),
    [
      timeChart('install-time', 'Install times (s)', 'install_time'),
      timeChart('download-time', 'Download times (s)', 'download_time'),
      countChart('products-present', 'Products already present', (r) => r.products_present, 'Product',
        'products_present'),
    ]);

  // Draws the median and p90 of a histogram as dashed lines across the bins,
  // placed inside the bin that holds each value.
  const markPlugin = {
    id: 'timeMarks',
    afterDatasetsDraw(chart, args, options) {
      const bins = options.bins || [];
      if (bins.length === 0) return;
      const scale = chart.scales.x;
      const area = chart.chartArea;
      const context = chart.ctx;
      const slot = scale.width / bins.length;
      options.values.forEach(([name, value], i) => {
        if (value === null || value === undefined) return;
        let index = bins.findIndex((bin) => inBin(value, bin));
        if (index < 0) index = value < bins[0].low ? 0 : bins.length - 1;
        const bin = bins[index];
        const width = bin.high === null || bin.high === undefined ? 0 : bin.high - bin.low;
        const fraction = width > 0 ? Math.min(Math.max((value - bin.low) / width, 0), 1) : 0;
        const x = scale.left + (index + fraction) * slot;
        context.save();
        context.strokeStyle = i === 0 ? '#000000' : '#c62828';
        context.fillStyle = context.strokeStyle;
        context.setLineDash([5, 4]);
        context.beginPath();
        context.moveTo(x, area.top);
        context.lineTo(x, area.bottom);
        context.stroke();
        context.fillText(name + ' ' + value, x + 4, area.top + 12 + 14 * i);
        context.restore();
      });
    },
  };

  function chartConfig(definition, model) {
    const category = definition.horizontal ? 'y' : 'x';
    const value = definition.horizontal ? 'x' : 'y';
    const scales = {
      [category]: {
        type: 'category', stacked: Boolean(definition.stacked),
        ticks: {
          autoSkip: !definition.horizontal,
          callback(tick) { return shorten(this.getLabelForValue(tick), LABEL_CHARACTERS); },
        },
      },
      [value]: { type: 'linear', beginAtZero: true, stacked: Boolean(definition.stacked), ticks: { precision: 0 } },
    };
    if (definition.rate) {
      scales.y = { type: 'linear', beginAtZero: true, max: 100, position: 'left', title: { display: true, text: '%' } };
      scales.count = { type: 'linear', beginAtZero: true, position: 'right', grid: { drawOnChartArea: false },
        ticks: { precision: 0 } };
    }
    return {
      type: 'bar',
      data: chartData(definition, model),
      options: {
        indexAxis: definition.horizontal ? 'y' : 'x',
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        scales,
        plugins: {
          legend: { display: model.datasets.length > 1 },
          tooltip: {
            callbacks: { title(items) { return items.map((item) => shorten(item.label, LABEL_CHARACTERS * 2)); } },
          },
          timeMarks: model.marks || { bins: [], values: [] },
        },
      },
      plugins: definition.histogram ? [markPlugin] : [],
    };
  }

  function chartData(definition, model) {
    return {
      labels: model.labels,
      datasets: model.datasets.map((set) => {
        const dataset = { label: set.label, data: set.data, backgroundColor: set.color, borderColor: set.color };
        if (set.type) dataset.type = set.type;
        if (set.axis === 'count') dataset.yAxisID = 'count';
        if (set.axis === 'rate') dataset.yAxisID = 'y';
        if (definition.histogram) {
          dataset.barPercentage = 1;
          dataset.categoryPercentage = 1;
        }
        return dataset;
      }),
    };
  }

  // A spreadsheet runs a cell that starts with one of these as a formula.
  // The list is the report's own (csv_formula_leads in
  // collector/report/formats.h), written in here when the page is built
  // into the program, so that both CSV forms follow one rule.
  const CSV_FORMULA_LEADS = "@CSV_FORMULA_LEADS@";

  function csvCell(cell) {
    let text = String(cell);
    if (typeof cell === 'string' && text !== '' && CSV_FORMULA_LEADS.includes(text[0])) text = "'" + text;
    return '"' + text.replace(/"/g, '""') + '"';
  }

  function csvText(model) {
    return [model.columns].concat(model.rows).map((row) => row.map(csvCell).join(',')).join('\r\n') + '\r\n';
  }

  function fillTable(table, model) {
    table.replaceChildren();
    const head = table.createTHead().insertRow();
    model.columns.forEach((column) => head.appendChild(element('th', column)));
    const body = table.createTBody();
    if (model.rows.length === 0) {
      const cell = body.insertRow().insertCell();
      cell.colSpan = model.columns.length;
      cell.textContent = 'No installations in this view.';
      return;
    }
    model.rows.slice(0, model.tableRows === undefined ? model.rows.length : model.tableRows).forEach((row) => {
      const line = body.insertRow();
      row.forEach((value) => {
        const cell = line.insertCell();
        const text = String(value);
        cell.textContent = shorten(text, CELL_CHARACTERS);
        if (typeof value === 'number') cell.className = 'number';
        else if (cell.textContent !== text) cell.title = text;
      });
    });
  }

  function download(name, text) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }

  const sections = new Map();

  function section(definition) {
    let parts = sections.get(definition.id);
    if (parts) return parts;
    const box = element('section');
    box.id = definition.id;
    if (definition.wide) box.className = 'wide';
    box.appendChild(element('h2', definition.title));
    const note = element('p');
    note.className = 'note';
    box.appendChild(note);
    const frame = element('div');
    frame.className = 'chart';
    const canvas = element('canvas');
    canvas.id = 'chart-' + definition.id;
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', definition.title);
    frame.appendChild(canvas);
    box.appendChild(frame);
    const button = element('button', 'Download CSV');
    button.type = 'button';
    button.className = 'csv';
    box.appendChild(button);
    const table = element('table');
    box.appendChild(table);
    document.getElementById('charts').appendChild(box);
    parts = { canvas, table, note, button, chart: null, model: null };
    button.addEventListener('click', () => download(definition.id + '.csv', csvText(parts.model)));
    sections.set(definition.id, parts);
    return parts;
  }

  function draw(report) {
    CHARTS.forEach((definition) => {
      const parts = section(definition);
      const model = definition.build(report);
      parts.model = model;
      parts.note.textContent = model.note || '';
      const frame = parts.canvas.parentElement;
      frame.style.height = (definition.horizontal ? Math.max(160, 60 + 22 * model.labels.length) : 300) + 'px';
      if (parts.chart) parts.chart.destroy();
      parts.chart = new Chart(parts.canvas, chartConfig(definition, model));
      fillTable(parts.table, model);
    });
    const figures = document.getElementById('figures');
    figures.replaceChildren();
    const machines = report.machines || {};
    [
      ['Installations', report.documents],
      ['Repeats received', report.duplicates],
      ['Not JSON', report.not_json],
      ['Machine codes seen', machines.distinct],
      ['Machines (estimated)', estimatedMachines(machines)],
      ['Without machine code', machines.no_code],
    ].forEach(([name, value]) => {
      figures.appendChild(element('dt', name));
      figures.appendChild(element('dd', shown(value)));
    });
    const versions = document.getElementById('known-versions');
    versions.replaceChildren();
    (report.versions || []).forEach((row) => {
      const option = element('option');
      option.value = row.version;
      versions.appendChild(option);
    });
  }

  function filtersFromAddress() {
    const address = new URLSearchParams(window.location.search);
    const query = new URLSearchParams();
    FILTER_NAMES.forEach((name) => {
      const value = address.get(name);
      if (value) query.set(name, value);
    });
    return query;
  }

  function showFilters(query) {
    FILTER_NAMES.forEach((name) => {
      document.getElementById('filter-' + name).value = query.get(name) || '';
    });
  }

  function filtersFromForm() {
    const query = new URLSearchParams();
    FILTER_NAMES.forEach((name) => {
      const value = document.getElementById('filter-' + name).value.trim();
      if (value) query.set(name, value);
    });
    return query;
  }

  function setStatus(state, text) {
    document.body.dataset.state = state;
    document.getElementById('status').textContent = text;
  }

  let latest = 0;

  async function load(query) {
    const request = ++latest;
    const text = query.toString();
    setStatus('loading', 'Loading…');
    let response;
    try {
      response = await fetch('/api/summary' + (text ? '?' + text : ''), { cache: 'no-store', credentials: 'same-origin' });
    } catch (error) {
      if (request === latest) setStatus('error', 'The collector cannot be reached.');
      return;
    }
    if (request !== latest) return;
    if (response.status === 401) {
      setStatus('error', 'The dashboard token is missing or has expired: reload the page to give it.');
      return;
    }
    const body = await response.json().catch(() => null);
    if (request !== latest) return;
    if (!response.ok || body === null) {
      setStatus('error', (body && body.error) || 'The report failed (' + response.status + ').');
      return;
    }
    draw(body);
    document.body.dataset.query = text;
    setStatus('ready', body.documents + ' installations in this view.');
  }

  function start() {
    const form = document.getElementById('filters');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const query = filtersFromForm();
      const text = query.toString();
      history.pushState(null, '', text ? '?' + text : window.location.pathname);
      load(query);
    });
    document.getElementById('filter-clear').addEventListener('click', () => {
      showFilters(new URLSearchParams());
      form.requestSubmit();
    });
    window.addEventListener('popstate', () => {
      const query = filtersFromAddress();
      showFilters(query);
      load(query);
    });
    const query = filtersFromAddress();
    showFilters(query);
    load(query);
  }

  if (typeof Chart === 'undefined') {
    setStatus('error', 'Chart.js did not load.');
    return;
  }
  start();
})();
