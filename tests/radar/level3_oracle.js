// Compares `viz4-inspect l3` with the independent decoder of the npm package nexrad-level-3-data
// on every Level III fixture that both decode: message header, product description, radial
// counts, bins, first angles, the levels of every radial, text lines and the storm tracking and
// hail tables; the loader's radial frames (`viz4-inspect l3frame`) against the package's radials;
// and the storm cell list's rows (`viz4-inspect scit`) against the package's storm and hail tables.
//
// usage: node level3_oracle.js VIZ4_INSPECT FIXTURE_DIR ORACLE_DIR
// Exit status 0 when everything agrees, 1 on a difference, 77 when the package cannot be installed.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [inspect, fixtures, oracleDir] = process.argv.slice(2);
const moduleDir = path.resolve(oracleDir, 'node_modules', 'nexrad-level-3-data');
if (!fs.existsSync(moduleDir)) {
    fs.mkdirSync(oracleDir, { recursive: true });
    const npm = spawnSync('npm', ['install', '--prefix', oracleDir, '--no-audit', '--no-fund', 'nexrad-level-3-data'],
        { stdio: 'inherit' });
    if (npm.status !== 0 || !fs.existsSync(moduleDir)) {
        console.log('nexrad-level-3-data could not be installed; comparison skipped');
        process.exit(77);
    }
}
const parseLevel3 = require(moduleDir);

const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)])).sort();
const files = walk(fixtures);

const run = spawnSync(inspect, ['l3', ...files], { encoding: 'utf8', maxBuffer: 1 << 30 });
const ours = new Map();
for (const line of run.stdout.split('\n').filter((l) => l.trim()))
    ours.set(JSON.parse(line).file, JSON.parse(line));

// The package reports unsupported products and packets on the console; keep it quiet.
function oracle(file) {
    const saved = [console.log, console.error, console.warn];
    console.log = console.error = console.warn = () => {};
    try {
        return parseLevel3(fs.readFileSync(file));
    } catch (e) {
        return null;
    } finally {
        [console.log, console.error, console.warn] = saved;
    }
}

// Great-circle destination on the sphere the program uses (radius 6378.1 km).
function destination(lat, lon, bearingDeg, km) {
    const rad = Math.PI / 180, d = km / 6378.1, t = bearingDeg * rad, p1 = lat * rad;
    const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
    const l2 = lon * rad + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
    return [l2 / rad, p2 / rad];
}

let failures = 0;
const compared = {};
function check(file, what, a, b, tolerance = 0) {
    const same = typeof a === 'number' && typeof b === 'number' ? Math.abs(a - b) <= tolerance
        : JSON.stringify(a) === JSON.stringify(b);
    if (!same) {
        failures++;
        console.log(`${path.relative(fixtures, file)}: ${what}: ours ${JSON.stringify(a)}, oracle ${JSON.stringify(b)}`);
    }
}

for (const file of files) {
    const o = oracle(file);
    const our = ours.get(file);
    if (!o || !o.productDescription || !o.messageHeader || !our || !our.message_header)
        continue;
    const mh = our.message_header, om = o.messageHeader;
    check(file, 'message header', [mh.code, mh.date, mh.time, mh.length, mh.source, mh.dest, mh.blocks],
        [om.code, om.julianDate, om.seconds, om.length, om.source, om.dest, om.blocks]);
    const pd = our.product_description, op = o.productDescription;
    check(file, 'product code', our.product_code, op.code);
    check(file, 'latitude', pd.latitude, op.latitude, 1e-6);
    check(file, 'longitude', pd.longitude, op.longitude, 1e-6);
    check(file, 'description fields',
        [pd.height, pd.code, pd.mode, pd.vcp, pd.sequence_number, pd.volume_scan_number, pd.volume_scan_date,
            pd.volume_scan_time, pd.generation_date, pd.generation_time, pd.elevation_number, pd.version,
            pd.spot_blank, pd.offset_symbology, pd.offset_graphic, pd.offset_tabular],
        [op.height, op.code, op.mode, op.vcp, op.sequenceNumber, op.volumeScanNumber, op.volumeScanDate,
            op.volumeScanTime, op.productDate, op.productTime, op.elevationNumber, op.version, op.spotBlank,
            op.offsetSymbology, op.offsetGraphic, op.offsetTabular]);
    const what = [];

    // Digital radials come with their stored levels in radialsRaw; run-length radials carry their
    // 4-bit levels directly.
    const packet = o.radialPackets && o.radialPackets[0];
    const raw = packet && (packet.radialsRaw || packet.radials);
    if (raw && raw.length && raw[0].bins) {
        check(file, 'radials', our.radials, packet.numberRadials ?? packet.numRadials);
        check(file, 'radials decoded', our.radials, raw.length);
        check(file, 'bins', our.bins, packet.numberBins);
        check(file, 'first angle', our.first_angle, raw[0].startAngle, 1e-9);
        check(file, 'levels of radial 0', our.levels, raw[0].bins.slice(0, 20));
        const sums = raw.map((r) => r.bins.slice(0, our.bins).reduce((a, b) => a + b, 0));
        check(file, 'levels of every radial (sums)', our.level_sums, sums);
        what.push('radials');
    }

    const graphicText = (Array.isArray(o.graphic) ? o.graphic : []).filter((p) => typeof p.text === 'string').map((p) => p.text);
    if (graphicText.length) {
        check(file, 'text lines', our.text_lines, graphicText);
        what.push('text');
    }

    const rows = new Map((our.tabular_rows || []).map((r) => [r.id, r.numbers]));
    const storms = o.formatted && o.formatted.storms;
    if (storms) {
        // The table comes from the graphic pages here and from the tabular block in the package,
        // which may list other storms; the storms of both must agree.
        const common = Object.keys(storms).filter((id) => rows.has(id));
        check(file, 'storms in both tables', common.length > 0, true);
        for (const id of common) {
            const s = storms[id], n = rows.get(id);
            const [lon, lat] = destination(op.latitude, op.longitude, s.current.deg, s.current.nm * 1.852);
            check(file, `${id} longitude`, n[0], lon, 0.01);
            check(file, `${id} latitude`, n[1], lat, 0.01);
            check(file, `${id} movement`, [n[2], n[3]], s.movement === 'new' ? [null, null] : [s.movement.deg, s.movement.kts]);
        }
        what.push('storm table');
    }
    const hail = o.formatted && o.formatted.hail;
    if (hail) {
        const common = Object.keys(hail).filter((id) => rows.has(id));
        check(file, 'storms in both tables', common.length > 0, true);
        for (const id of common) {
            const h = hail[id], n = rows.get(id);
            check(file, `${id} probabilities`, [n[2], n[3]], [h.probHail, h.probSevere]);
            // Sizes printed below the lowest size ("<0.50") are stored as 0.
            if (n[4] === 0)
                check(file, `${id} hail size`, h.maxSize <= 0.5, true);
            else if (n[4] !== 255)
                check(file, `${id} hail size`, n[4], Math.round(h.maxSize * 4));
        }
        what.push('hail table');
    }
    const code = our.product_code;
    compared[code] = compared[code] || new Set();
    what.forEach((w) => compared[code].add(w));
}

// The loader's radial frames against the package's radials: rows 1..R are the radials' levels (for
// 165 and 177 as they are, for 56, 78, 80, 170 and 172 converted into display bytes), row 0 repeats
// the last radial and row R + 1 the first. The 16-level products 56, 78 and 80 draw each level at the
// value its threshold halfword codes (high byte: bit 7 a flag such as ND or RF, bits 6/5/4 hundredths,
// twentieths or tenths, bit 0 negative; low byte the magnitude), the span of those values on display
// bytes 2..255, no data on 0 and range folded on 1.
const frameCodes = new Set([56, 78, 80, 165, 170, 172, 177]);
const frameFiles = files.filter((f) => ours.has(f) && frameCodes.has(ours.get(f).product_code));
const frameRun = spawnSync(inspect, ['l3frame', ...frameFiles], { encoding: 'utf8', maxBuffer: 1 << 30 });
const frames = new Map();
for (const line of frameRun.stdout.split('\n').filter((l) => l.trim()))
    frames.set(JSON.parse(line).file, JSON.parse(line));
const halfEven = (x) => {
    const f = Math.floor(x), d = x - f;
    return d > 0.5 ? f + 1 : d < 0.5 ? f : (f % 2 === 0 ? f : f + 1);
};
const byte = (x) => Math.min(255, Math.max(0, halfEven(x)));
const f32 = (x) => Math.fround(x);
function thresholdValue(t) {
    const codes = (t >> 8) & 0xff, magnitude = t & 0xff;
    if (codes & 0x80)
        return { flag: magnitude };
    const v = magnitude * (codes & 0x40 ? 0.01 : codes & 0x20 ? 0.05 : codes & 0x10 ? 0.1 : 1);
    return { value: f32(codes & 1 ? -v : v) };
}
function legacyByte(d, fr) {
    const levels = fr.thresholds.map((t) => thresholdValue(t & 0xffff));
    const values = levels.filter((l) => l.value !== undefined).map((l) => l.value);
    const lo = Math.min(...values), hi = Math.max(...values);
    const l = levels[d & 15];
    if (l.value === undefined)
        return l.flag === 3 ? 1 : 0;
    return byte((l.value - lo) / (hi - lo) * 253 + 2);
}
function displayByte(code, d, fr) {
    switch (code) {
    case 56: case 78: case 80: return legacyByte(d, fr);
    case 170: case 172:
        return d === 0 ? 0 : byte(Math.min(10, Math.max(0, (d - fr.offset) / fr.scale * 0.01)) / 10 * 255);
    default: return d;
    }
}
const framesCompared = new Set();
for (const file of frameFiles) {
    const o = oracle(file), fr = frames.get(file);
    const packet = o && o.radialPackets && o.radialPackets[0];
    const raw = packet && (packet.radialsRaw || packet.radials);
    if (!fr || !fr.ok || !raw || !raw.length || !raw[0].bins)
        continue;
    const R = raw.length;
    check(file, 'frame rows', fr.rows, R + 2);
    const order = [R - 1, ...raw.map((_, i) => i), 0];
    const sums = [], weighted = [];
    for (const r of order) {
        let sum = 0, w = 0;
        for (let b = 0; b < fr.bins; ++b) {
            const level = b < raw[r].bins.length ? raw[r].bins[b] : 0;
            const v = displayByte(fr.code, level, fr);
            sum += v;
            w += (b + 1) * v;
        }
        sums.push(sum);
        weighted.push(w);
    }
    check(file, 'frame row sums', fr.row_sums, sums);
    check(file, 'frame row weighted sums', fr.row_weighted_sums, weighted);
    framesCompared.add(fr.code);
}
for (const code of frameCodes)
    if (!framesCompared.has(code)) {
        failures++;
        console.log(`product ${code}: no radial frame compared`);
    }
console.log(`radial frames compared for products ${[...framesCompared].sort((a, b) => a - b).join(', ')}`);

// The storm cell list's rows (`viz4-inspect scit`) against the package's storm and hail tables:
// each storm tracking product with the hail product of the same site, as the list shows the newest
// of both. The direction column names where a cell moves to, the speed is in miles an hour.
const siteOf = (f) => {
    const p = ours.get(f).product_description;
    return `${p.latitude.toFixed(2)},${p.longitude.toFixed(2)}`;
};
const ofCode = (code) => files.filter((f) => ours.has(f) && ours.get(f).product_code === code);
const compass = (d) => {
    const a = Math.abs(d) % 360;
    const points = [[22.5, 'N'], [67.5, 'NE'], [112.5, 'E'], [157.5, 'SE'], [202.5, 'S'], [247.5, 'SW'],
        [292.5, 'W'], [337.5, 'NW']];
    if (a < 22.5 || a > 337.5)
        return 'N';
    return points.find(([limit]) => a < limit)?.[1] ?? 'NW';
};
let listRows = 0;
for (const cellsFile of ofCode(58)) {
    const hailFile = ofCode(59).find((f) => siteOf(f) === siteOf(cellsFile));
    const run = spawnSync(inspect, ['scit', cellsFile, ...(hailFile ? [hailFile] : [])], { encoding: 'utf8' });
    const list = JSON.parse(run.stdout);
    const storms = (oracle(cellsFile)?.formatted?.storms) || {};
    const hail = hailFile ? (oracle(hailFile)?.formatted?.hail) || {} : {};
    for (const row of list.rows) {
        const [id, direction, speed, , , , poh, posh, mehs] = row.texts;
        const s = storms[id];
        if (s && s.movement === 'new') {
            check(cellsFile, `${id} list motion`, [direction, speed], ['-', '-']);
            listRows++;
        } else if (s && s.movement) {
            const d = s.movement.deg + 180;
            check(cellsFile, `${id} list motion`, [direction, speed],
                [`${compass(d)}, ${d % 360}\u00B0`, `${halfEven(s.movement.kts * 1.15078)}mph`]);
            listRows++;
        }
        const h = hail[id];
        if (h) {
            const percent = (v) => (v ? `${v}%` : '-');
            check(hailFile, `${id} list hail`, [poh, posh], [percent(h.probHail), percent(h.probSevere)]);
            // A size printed below the lowest one ("<0.50") reads as 0.50 in the package.
            const sizes = h.maxSize <= 0.5 ? ['<0.50in', '0.50in'] : [`${h.maxSize.toFixed(2)}in`];
            check(hailFile, `${id} list hail size`, sizes.includes(mehs), true);
            listRows++;
        }
    }
}
if (!listRows) {
    failures++;
    console.log('storm cell list: no row compared');
}
console.log(`storm cell list: ${listRows} row parts compared`);

// The products the package decodes must all have been compared.
for (const code of [56, 58, 59, 78, 80, 165, 170, 172, 177])
    if (!compared[code] || compared[code].size === 0) {
        failures++;
        console.log(`product ${code}: nothing compared`);
    }
for (const [code, what] of Object.entries(compared))
    console.log(`product ${code}: ${[...what].join(', ') || 'headers'}`);
console.log(failures ? `${failures} differences` : 'all compared values agree');
process.exit(failures ? 1 : 0);
