// The dashboard's script: reads the filters from the address, fetches the
// report, and draws each chart with its table and CSV download. Every value
// comes from documents that anyone can post, so it only ever reaches the
// page as text: textContent, attribute values, and canvas text.
'use strict';

(function () {
  const OUTCOME_COLORS = { success: '#2e7d32', fail: '#c62828', cancel: '#ef8f00', NA: '#9e9e9e' };
  const SERIES_COLORS = ['#1565c0', '#6a1b9a', '#00838f', '#ad1457', '#4e342e', '#558b2f', '#283593', '#bf360c'];
  const FILTER_NAMES = ['since', 'until', 'product', 'version', 'by'];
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

  // A share (0..1) or a success rate as the tables show it; the CSV keeps
  // the number.
  function fraction(value) {
    const known = typeof value === 'number' && Number.isFinite(value);
    return { text: known ? (100 * value).toFixed(1) + '%' : '–', csv: known ? value : '' };
  }

  // A success rate is either a number or, for the view, an object that says
  // its denominator.
  function rateOf(rate) {
    return rate !== null && typeof rate === 'object' ? rate.rate : rate;
  }

  function installationsOf(report) {
    if (typeof report.installations === 'number') return report.installations;
    return Math.max(0, (report.documents || 0) - (report.not_json || 0));
  }

  function failedOf(report) {
    if (typeof report.failures_of === 'number') return report.failures_of;
    if (report.failures && typeof report.failures.failures_of === 'number') return report.failures.failures_of;
    const outcomes = report.outcomes || {};
    return (outcomes.fail || 0) + (outcomes.cancel || 0);
  }

  function inView(report) {
    return installationsOf(report) + ' installations in this view';
  }

  const FAILED = 'failed and cancelled installations';

  function inFailed(report) {
    return failedOf(report) + ' ' + FAILED + ' in this view';
  }

  // The report gives the most frequent values of a list only; the rest of
  // the list named `listName` is one total in its "others", the table's
  // last row.
  function othersRow(report, listName, width) {
    const others = (report.others || {})[listName];
    if (!others) return [];
    const row = ['(' + others.values + ' others)'];
    while (row.length < width) row.push('');
    return [row.concat([others.count, fraction(others.share)])];
  }

  // A list's shares are of the view's installations unless the report
  // names the list's own denominator as "<list>_of".
  function sharesOf(report, listName, what) {
    const of = report[listName + '_of'];
    return typeof of === 'number' ? 'Shares of the ' + of + ' ' + what + '.' : '';
  }

  function sentences(...parts) {
    return parts.filter((part) => part).join(' ');
  }

  // A list of {value, count, share}: one bar per value, most frequent first.
  function countChart(id, title, pick, valueName, listName, empty, sharesOfWhat) {
    return {
      id, title, horizontal: true, empty,
      present: (report) => Array.isArray(pick(report)),
      build(report) {
        const all = pick(report);
        const rows = all.slice(0, SHOWN_ROWS);
        return {
          labels: rows.map((row) => row.value),
          datasets: [{ label: 'Installations', data: rows.map((row) => row.count), color: SERIES_COLORS[0] }],
          note: sentences(shownOf(all.length), sharesOf(report, listName, sharesOfWhat || 'installations')),
          tableRows: SHOWN_ROWS,
          columns: [valueName, 'Installations', 'Share'],
          rows: all.map((row) => [row.value, row.count, fraction(row.share)]).concat(othersRow(report, listName, 1)),
        };
      },
    };
  }

  function timeChart(id, title, key, what) {
    return {
      id, title, histogram: true,
      present: (report) => Boolean(report.times && report.times[key]),
      empty: (report) => 'None of the ' + inView(report) + ' has ' + what + '.',
      build(report) {
        const times = report.times[key];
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

  // A product's version, named with its product: two products may share a
  // version string.
  function versionName(row) {
    return row.product ? row.product + ' ' + row.version : row.version;
  }

  function seriesName(series) {
    return series.other ? 'other' : versionName(series);
  }

  // Breakdowns are drawn from whatever the report holds, in this order
  // first and any others after.
  const BREAKDOWNS = [
    ['platform', 'Platforms', 'Platform'],
    ['release', 'Release texts (first line)', 'Release'],
    ['arch_bits', 'Architecture bits', 'Bits'],
    ['ui_mode', 'UI modes', 'UI mode'],
    ['installer_mode', 'Online and offline', 'Online or offline'],
    ['mode', 'Modes (install, download…)', 'Mode'],
    ['action', 'Actions', 'Action'],
    ['integration_type', 'IDE integrations', 'Integration'],
    ['source', 'Internal and external', 'Origin'],
    ['lang', 'Languages', 'Language'],
    ['cpu_vendor', 'CPU vendors', 'Vendor'],
    ['mode', 'Installer modes (install, download)', 'Mode'],
    ['action', 'Actions', 'Action'],
    ['integration_type', 'IDE integration', 'Integration'],
  ];

  function breakdownCharts(report) {
    const keys = Object.keys(report.breakdowns || {});
    const known = BREAKDOWNS.filter(([key]) => keys.includes(key));
    const rest = keys.filter((key) => !BREAKDOWNS.some(([name]) => name === key)).sort()
      .map((key) => [key, key.replace(/_/g, ' '), 'Value']);
    return known.concat(rest).map(([key, title, valueName]) =>
      countChart('breakdown-' + key.replace(/_/g, '-'), title, (r) => (r.breakdowns || {})[key], valueName,
        key, (r) => 'None of the ' + inView(r) + ' has a value here.'));
  }

  function outcomeColumns(report) {
    return report.outcome_names || ['success', 'fail', 'cancel', 'NA'];
  }

  // One stacked series per outcome over rows that count each outcome.
  function outcomeDatasets(names, rows) {
    return names.map((name, i) => ({
      label: name, data: rows.map((row) => row[name] || 0),
      color: OUTCOME_COLORS[name] || SERIES_COLORS[i % SERIES_COLORS.length],
    }));
  }

  const FAILED_EMPTY = (report) => (failedOf(report) === 0
    ? 'No installation in this view failed or was cancelled.'
    : 'None of the ' + inFailed(report) + ' named one.');

  const LEADING = [
    {
      id: 'per-day', title: 'Installations per day, by outcome', stacked: true, wide: true,
      build(report) {
        const names = outcomeColumns(report);
        const days = report.per_day || [];
        return {
          labels: days.map((day) => day.day),
          datasets: outcomeDatasets(names, days),
          columns: ['Day'].concat(names),
          rows: days.map((day) => [day.day].concat(names.map((name) => day[name] || 0))),
        };
      },
    },
    {
      id: 'by-period', title: 'Installations over time, by version', stacked: true, wide: true,
      present: (report) => Boolean(report.by_period && Array.isArray(report.by_period.series)),
      build(report) {
        const period = report.by_period;
        const names = period.series.map(seriesName);
        const rows = period.rows || [];
        return {
          note: 'Per ' + period.unit + '; the most frequent versions of the view, the rest as "other".',
          labels: rows.map((row) => row.period),
          datasets: names.map((name, i) => ({
            label: name, data: rows.map((row) => row.counts[i]),
            color: period.series[i].other ? OUTCOME_COLORS.NA : SERIES_COLORS[i % SERIES_COLORS.length],
          })),
          columns: [period.unit[0].toUpperCase() + period.unit.slice(1)].concat(names),
          rows: rows.map((row) => [row.period].concat(row.counts)),
        };
      },
    },
    {
      id: 'versions', title: 'Success rate per product version', rate: true, wide: true,
      present: (report) => Array.isArray(report.versions),
      empty: (report) => 'None of the ' + inView(report) + ' names its version.',
      build(report) {
        const names = outcomeColumns(report);
        const all = report.versions;
        const versions = all.slice(0, SHOWN_ROWS);
        const rate = (row) => rateOf(row.success_rate === undefined ? knownRate(row) : row.success_rate);
        const percentOrNull = (value) => (typeof value === 'number' ? Math.round(1000 * value) / 10 : null);
        return {
          note: sentences(shownOf(all.length), 'Success rate among installations with a known outcome (NA apart).'),
          tableRows: SHOWN_ROWS,
          labels: versions.map(versionName),
          datasets: [
            { label: 'Success rate (%)', data: versions.map((row) => percentOrNull(rate(row))),
              color: OUTCOME_COLORS.success, axis: 'rate' },
            { label: 'Installations', data: versions.map((row) => row.total), color: SERIES_COLORS[0],
              axis: 'count' },
          ],
          columns: ['Product', 'Version', 'Installations', 'Share'].concat(names, ['Success rate']),
          rows: all.map((row) => [shown(row.product), row.version, row.total, fraction(row.share)]
            .concat(names.map((name) => row[name] || 0), [fraction(rate(row))]))
            .concat(othersRow(report, 'versions', 2)),
        };
      },
    },
    countChart('stopped-at', 'Where failed and cancelled installations stopped', (r) => r.stopped_at, 'Dialog',
      'stopped_at', FAILED_EMPTY, FAILED),
    {
      id: 'why-failed', title: 'Why installations failed', horizontal: true,
      present: (report) => Boolean(report.failures),
      empty: (report) => (failedOf(report) === 0 ? FAILED_EMPTY(report)
        : 'No unit returned a code other than 0 and every prerequisite was ok in the ' + inFailed(report) + '.'),
      build(report) {
        const failures = report.failures;
        const unreadable = failures.unreadable || {};
        const rows = (failures.units || []).map((row) =>
          ['unit ' + row.unit + ' returned ' + row.code, row.count, fraction(row.share)])
          .concat((failures.prerequisites || []).map((row) =>
            ['prerequisite ' + row.name + ': ' + row.state, row.count, fraction(row.share)]))
          .concat([['units_retcodes', 'unit codes'], ['prereqs', 'prerequisites']]
            .filter(([key]) => unreadable[key] > 0)
            .map(([key, what]) => ['unreadable ' + what, unreadable[key], fraction(undefined)]));
        const shownRows = rows.slice(0, SHOWN_ROWS);
        return {
          note: 'Among the ' + inFailed(report) + '; one installation may have several causes.',
          labels: shownRows.map((row) => row[0]),
          datasets: [{ label: 'Installations', data: shownRows.map((row) => row[1]), color: OUTCOME_COLORS.fail }],
          tableRows: SHOWN_ROWS,
          columns: ['Cause', 'Installations', 'Share'],
          rows,
        };
      },
    },
    countChart('visited-before-stop', 'Dialogs visited most before they stopped',
      (r) => r.visited_before_stop, 'Dialog', 'visited_before_stop', FAILED_EMPTY, FAILED),
    {
      id: 'prerequisite-states', title: 'Prerequisite states', horizontal: true, stacked: true,
      present: (report) => Array.isArray(report.prerequisite_states),
      empty: (report) => 'None of the ' + inView(report) + ' lists its prerequisites.',
      build(report) {
        const all = report.prerequisite_states;
        const prerequisites = [...new Set(all.map((row) => row.name))];
        const states = [...new Set(all.map((row) => row.state))];
        const count = (name, state) => all.filter((row) => row.name === name && row.state === state)
          .reduce((sum, row) => sum + row.count, 0);
        return {
          labels: prerequisites,
          datasets: states.map((state, i) => ({
            label: state, data: prerequisites.map((name) => count(name, state)),
            color: state === 'ok' ? OUTCOME_COLORS.success : SERIES_COLORS[(i + 3) % SERIES_COLORS.length],
          })),
          tableRows: SHOWN_ROWS,
          columns: ['Prerequisite', 'State', 'Installations', 'Share'],
          rows: all.map((row) => [row.name, row.state, row.count, fraction(row.share)]),
        };
      },
    },
    {
      id: 'products', title: 'Products', horizontal: true, stacked: true,
      present: (report) => Array.isArray(report.products),
      empty: (report) => 'None of the ' + inView(report) + ' names its product.',
      build(report) {
        const names = outcomeColumns(report);
        const all = report.products;
        const shownRows = all.slice(0, SHOWN_ROWS);
        return {
          note: shownOf(all.length),
          tableRows: SHOWN_ROWS,
          labels: shownRows.map((row) => row.product),
          datasets: outcomeDatasets(names, shownRows),
          columns: ['Product', 'Installations', 'Share'].concat(names, ['Success rate']),
          rows: all.map((row) => [row.product, row.total, fraction(row.share)]
            .concat(names.map((name) => row[name] || 0), [fraction(rateOf(row.success_rate))]))
            .concat(othersRow(report, 'products', 1)),
        };
      },
    },
  ];

  function knownRate(row) {
    const known = (row.success || 0) + (row.fail || 0) + (row.cancel || 0);
    return known > 0 ? (row.success || 0) / known : null;
  }

  const TRAILING = [
    timeChart('install-time', 'Install times (s)', 'install_time', 'an install time'),
    timeChart('download-time', 'Download times (s)', 'download_time', 'a download time'),
    countChart('products-present', 'Products already present', (r) => r.products_present, 'Product',
      'products_present', (r) => 'None of the ' + inView(r) + ' found a product already present.'),
  ];

  function chartsOf(report) {
    return LEADING.concat(breakdownCharts(report), TRAILING);
  }

  // Draws the median and p90 of a histogram as dashed lines across the bins,
  // placed inside the bin that holds each value. A label that would run past
  // the right edge is written to the line's left.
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
        const part = width > 0 ? Math.min(Math.max((value - bin.low) / width, 0), 1) : 0;
        const x = scale.left + (index + part) * slot;
        const label = name + ' ' + value;
        context.save();
        context.strokeStyle = i === 0 ? '#000000' : '#c62828';
        context.fillStyle = context.strokeStyle;
        context.setLineDash([5, 4]);
        context.beginPath();
        context.moveTo(x, area.top);
        context.lineTo(x, area.bottom);
        context.stroke();
        const fits = x + 4 + context.measureText(label).width <= area.right;
        context.textAlign = fits ? 'left' : 'right';
        context.fillText(label, fits ? x + 4 : x - 4, area.top + 12 + 14 * i);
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
          // Every bin of a histogram and every row of a list is labelled;
          // days and periods may skip.
          autoSkip: !definition.horizontal && !definition.histogram,
          callback(tick) { return shorten(this.getLabelForValue(tick), LABEL_CHARACTERS); },
        },
      },
      [value]: { type: 'linear', beginAtZero: true, stacked: Boolean(definition.stacked), ticks: { precision: 0 } },
    };
    if (definition.histogram) Object.assign(scales.x.ticks, { maxRotation: 90, minRotation: 0 });
    if (definition.rate) {
      scales.y = { type: 'linear', beginAtZero: true, max: 100, position: 'left', title: { display: true, text: '%' } };
      scales.count = { type: 'linear', beginAtZero: true, position: 'right', grid: { drawOnChartArea: false },
        ticks: { precision: 0 }, title: { display: true, text: 'Installations' } };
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
    if (cell !== null && typeof cell === 'object') return csvCell(cell.csv);
    let text = String(cell);
    if (typeof cell === 'string' && text !== '' && CSV_FORMULA_LEADS.includes(text[0])) text = "'" + text;
    return '"' + text.replace(/"/g, '""') + '"';
  }

  function csvText(model) {
    return [model.columns].concat(model.rows).map((row) => row.map(csvCell).join(',')).join('\r\n') + '\r\n';
  }

  function fillTable(table, model, empty) {
    table.replaceChildren();
    const head = table.createTHead().insertRow();
    model.columns.forEach((column) => head.appendChild(element('th', column)));
    const body = table.createTBody();
    if (model.rows.length === 0) {
      const cell = body.insertRow().insertCell();
      cell.colSpan = model.columns.length;
      cell.textContent = empty;
      return;
    }
    model.rows.slice(0, model.tableRows === undefined ? model.rows.length : model.tableRows).forEach((row) => {
      const line = body.insertRow();
      row.forEach((value) => {
        const cell = line.insertCell();
        const text = value !== null && typeof value === 'object' ? value.text : String(value);
        cell.textContent = shorten(text, CELL_CHARACTERS);
        if (typeof value === 'number' || typeof value === 'object') cell.className = 'number';
        else if (cell.textContent !== text) cell.title = text;
      });
    });
  }

  function emptyText(definition, report) {
    if (installationsOf(report) === 0) return 'No installations in this view.';
    return definition.empty ? definition.empty(report) : 'Nothing of this kind in the ' + inView(report) + '.';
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
    parts = { box, canvas, table, note, button, chart: null, model: null };
    button.addEventListener('click', () => download(definition.id + '.csv', csvText(parts.model)));
    sections.set(definition.id, parts);
    return parts;
  }

  // Sections follow the report: one the report has no member for is taken
  // off the page (an older collector's report still draws).
  function drawCharts(report) {
    const main = document.getElementById('charts');
    const drawn = new Set();
    chartsOf(report).forEach((definition) => {
      const parts = section(definition);
      drawn.add(parts);
      if (parts.chart) parts.chart.destroy();
      parts.chart = null;
      if (definition.present && !definition.present(report)) {
        parts.box.remove();
        return;
      }
      main.appendChild(parts.box);
      const model = definition.build(report);
      parts.model = model;
      parts.note.textContent = model.note || '';
      const frame = parts.canvas.parentElement;
      frame.style.height = (definition.horizontal ? Math.max(160, 60 + 22 * model.labels.length) : 300) + 'px';
      parts.chart = new Chart(parts.canvas, chartConfig(definition, model));
      fillTable(parts.table, model, emptyText(definition, report));
    });
    sections.forEach((parts) => {
      if (drawn.has(parts)) return;
      if (parts.chart) parts.chart.destroy();
      parts.chart = null;
      parts.box.remove();
    });
  }

  function signed(number) {
    return (number > 0 ? '+' : number < 0 ? '−' : '±') + String(Math.abs(number));
  }

  function rateText(rate) {
    return fraction(rateOf(rate)).text;
  }

  // A headline number's change against the period of the same length just
  // before, when the view has one.
  function changeText(report, key) {
    const previous = report.previous;
    const change = report.change;
    if (!previous || !change || change[key] === null || change[key] === undefined) return null;
    if (key === 'success_rate')
      return signed(Math.round(1000 * change[key]) / 10) + ' points against ' + rateText(previous[key]);
    return signed(change[key]) + ' against ' + shown(previous[key]);
  }

  function drawFigures(report) {
    const figures = document.getElementById('figures');
    figures.replaceChildren();
    const machines = report.machines || {};
    const rate = report.success_rate;
    const rateDetail = rate && typeof rate === 'object'
      ? 'of ' + rate.known + ' with a known outcome; ' + rate.na + ' NA apart' : null;
    [
      ['installations', 'Installations', installationsOf(report), null, changeText(report, 'installations')],
      ['success-rate', 'Success rate', rate === undefined ? null : rateText(rate), rateDetail,
        changeText(report, 'success_rate')],
      ['machines', 'Machines (estimated)', estimatedMachines(machines), null,
        changeText(report, 'machines_estimated')],
      ['machine-codes', 'Machine codes seen', machines.distinct],
      ['no-code', 'Without machine code', machines.no_code],
      ['repeats', 'Repeats received', report.duplicates],
      ['not-json', 'Not JSON', report.not_json],
    ].forEach(([id, name, value, detail, change]) => {
      const group = element('div');
      group.id = 'figure-' + id;
      group.appendChild(element('dt', name));
      group.appendChild(element('dd', shown(value)));
      [['detail', detail], ['change', change]].forEach(([kind, text]) => {
        if (!text) return;
        const line = element('dd', text);
        line.className = kind;
        group.appendChild(line);
      });
      figures.appendChild(group);
    });
    const previous = report.previous;
    document.getElementById('figures-note').textContent = previous
      ? 'Changes against ' + previous.since + ' to ' + previous.until + ', the period of the same length before.'
      : '';
  }

  function drawSpan(report) {
    const data = report.data || {};
    const received = data.last_received ? String(data.last_received).replace('T', ' ').replace(/Z$/, ' UTC') : '–';
    document.getElementById('data-span').textContent = data.from
      ? 'Data from ' + data.from + ' to ' + data.to + ', last received ' + received
      : 'No data in this view.';
  }

  function drawNotice(report) {
    const notice = document.getElementById('notice');
    notice.hidden = report.filter_matched !== false;
    notice.textContent = notice.hidden ? '' : 'This filter matches nothing: no installation has this product ' +
      'and version. Products and versions match exactly, case and all; the fields offer the known ones.';
  }

  // The product and version fields offer the values of the view's dates,
  // whatever product or version is chosen; the product list holds the most
  // frequent products, any other is typed.
  function fillChoices(report) {
    const products = document.getElementById('known-products');
    products.replaceChildren();
    (report.products || []).forEach((row) => {
      const option = element('option');
      option.value = row.product;
      products.appendChild(option);
    });
    const product = document.getElementById('filter-product').value.trim();
    const versions = document.getElementById('known-versions');
    versions.replaceChildren();
    new Set((report.versions || []).filter((row) => !product || row.product === undefined || row.product === product)
      .map((row) => row.version)).forEach((version) => {
      const option = element('option');
      option.value = version;
      versions.appendChild(option);
    });
  }

  function draw(report) {
    drawCharts(report);
    drawFigures(report);
    drawSpan(report);
    drawNotice(report);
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
    markWindow();
  }

  function filtersFromForm() {
    const query = new URLSearchParams();
    FILTER_NAMES.forEach((name) => {
      const value = document.getElementById('filter-' + name).value.trim();
      if (value) query.set(name, value);
    });
    return query;
  }

  // The windows end today (UTC, as the report's days) and hold that many
  // days; "All" drops both dates.
  function day(offset) {
    const date = new Date();
    date.setUTCDate(date.getUTCDate() - offset);
    return date.toISOString().slice(0, 10);
  }

  function windowDates(days) {
    return days ? [day(Number(days) - 1), day(0)] : ['', ''];
  }

  function markWindow() {
    const since = document.getElementById('filter-since').value;
    const until = document.getElementById('filter-until').value;
    document.querySelectorAll('#windows button').forEach((button) => {
      const [from, to] = windowDates(button.dataset.days);
      button.setAttribute('aria-pressed', String(from === since && to === until));
    });
  }

  function setStatus(state, text) {
    document.body.dataset.state = state;
    document.getElementById('status').textContent = text;
  }

  let latest = 0;

  // One request; null and the status set when it fails.
  async function fetchReport(query, request) {
    const text = query.toString();
    let response;
    try {
      response = await fetch('/api/summary' + (text ? '?' + text : ''), { cache: 'no-store', credentials: 'same-origin' });
    } catch (error) {
      if (request === latest) setStatus('error', 'The collector cannot be reached.');
      return null;
    }
    if (request !== latest) return null;
    if (response.status === 401) {
      setStatus('error', 'The dashboard token is missing or has expired: reload the page to give it.');
      return null;
    }
    const body = await response.json().catch(() => null);
    if (request !== latest) return null;
    if (!response.ok || body === null) {
      setStatus('error', (body && body.error) || 'The report failed (' + response.status + ').');
      return null;
    }
    return body;
  }

  async function load(query) {
    const request = ++latest;
    setStatus('loading', 'Loading…');
    const body = await fetchReport(query, request);
    if (body === null) return;
    let choices = body;
    if (query.has('product') || query.has('version')) {
      const dates = new URLSearchParams();
      ['since', 'until'].forEach((name) => { if (query.has(name)) dates.set(name, query.get(name)); });
      choices = await fetchReport(dates, request);
      if (choices === null) return;
    }
    draw(body);
    fillChoices(choices);
    document.body.dataset.query = query.toString();
    setStatus('ready', inView(body) + '.');
  }

  function start() {
    const form = document.getElementById('filters');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const query = filtersFromForm();
      const text = query.toString();
      history.pushState(null, '', text ? '?' + text : window.location.pathname);
      markWindow();
      load(query);
    });
    document.getElementById('filter-clear').addEventListener('click', () => {
      showFilters(new URLSearchParams());
      form.requestSubmit();
    });
    document.querySelectorAll('#windows button').forEach((button) => {
      button.addEventListener('click', () => {
        const [since, until] = windowDates(button.dataset.days);
        document.getElementById('filter-since').value = since;
        document.getElementById('filter-until').value = until;
        form.requestSubmit();
      });
    });
    ['since', 'until'].forEach((name) => document.getElementById('filter-' + name).addEventListener('input', markWindow));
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
