// Places of a Level II volume's lowest sweep of one moment, read by the npm package
// nexrad-level-2-data, for the comparison of what the radar layer shows (cmp_layer_l2.py):
//   node l2_layer_npm.js FILE MOMENT
// MOMENT is REF, VEL, SW, ZDR, PHI or RHO, or KDP (derived by the program from PHI: its places are the
// PHI sweep's, with whether the reflectivity at the same range holds an echo). One JSON line: the site,
// the sweep's elevation number and angle, its radial count, gate geometry, and places: the first and
// last radials and the two either side of north at the first, middle and last gates, gates without
// data, the highest and lowest values and a spread of others, each with its radial's azimuth (the
// radial's centre), the gate's centre range, its value (null: no data or range folded) and the values
// of the gates around it (one radial and one gate either side).
const fs = require('fs');
const zlib = require('zlib');
const { Level2Radar } = require('nexrad-level-2-data');

const KEYS = { REF: 'reflect', VEL: 'velocity', SW: 'spectrum', ZDR: 'zdr', PHI: 'phi', RHO: 'rho' };

function random(seedText) {
    let h = 2166136261;
    for (const c of seedText) h = Math.imul(h ^ c.charCodeAt(0), 16777619);
    return () => {
        h = (h + 0x6d2b79f5) | 0;
        let t = Math.imul(h ^ (h >>> 15), 1 | h);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

function main(file, moment) {
    let raw = fs.readFileSync(file);
    if (raw[0] === 0x1f && raw[1] === 0x8b) raw = zlib.gunzipSync(raw);
    const log = console.log;
    console.log = () => {};
    let radar;
    try {
        radar = new Level2Radar(raw);
    } finally {
        console.log = log;
    }
    const key = KEYS[moment === 'KDP' ? 'PHI' : moment];
    // the lowest elevation angle holding the moment, the first such cut
    let best = null;
    for (const elev of radar.listElevations()) {
        const rec = radar.data[elev][0].record;
        const m = rec[key];
        if (!m || !m.moment_data) continue;
        if (best === null || rec.elevation_angle < best.angle - 0.2) best = { elev, angle: rec.elevation_angle };
    }
    if (best === null) return { file, moment, error: 'no sweep holds the moment' };
    const radials = radar.data[best.elev].map((r) => r.record);
    const m0 = radials[0][key];
    const values = radials.map((r) => (r[key] && r[key].moment_data) || []);
    const refl = radials.map((r) => (r.reflect && r.reflect.moment_data) || []);
    const refFirst = radials[0].reflect ? radials[0].reflect.first_gate : 0;
    const refSize = radials[0].reflect ? radials[0].reflect.gate_size : 1;
    const n = radials.length;
    const gates = m0.gate_count;
    const at = (r, g) => {
        const row = values[((r % n) + n) % n];
        return g >= 0 && g < row.length ? row[g] : undefined;
    };
    const echoAt = (r, g) => {
        const km = m0.first_gate + g * m0.gate_size;
        const rg = Math.round((km - refFirst) / refSize);
        const row = refl[r];
        return rg >= 0 && rg < row.length && row[rg] !== null && row[rg] !== undefined;
    };
    const picks = [];
    let wrap = 0;
    for (let r = 0; r < n; r++) if (radials[r].azimuth < radials[wrap].azimuth) wrap = r;
    for (const [r, why] of [[0, 'first radial'], [n - 1, 'last radial'], [wrap, 'wrap across north'], [(wrap + n - 1) % n, 'wrap across north']])
        for (const [g, where] of [[2, 'first gates'], [Math.floor(gates / 2), 'middle gate'], [gates - 1, 'last gate']]) picks.push([r, g, `${why}, ${where}`]);
    const rnd = random(file.split('/').pop() + moment);
    const empty = [], data = [];
    for (let r = 0; r < n; r++)
        for (let g = 4; g < gates; g++) (at(r, g) === null ? empty : data).push([r, g]);
    const take = (list, count, why) => {
        for (let k = 0; k < count && list.length; k++) picks.push([...list[Math.floor(rnd() * list.length)], why]);
    };
    if (moment === 'KDP') {
        const noEcho = [], echo = [];
        for (let r = 0; r < n; r++) for (let g = 4; g < gates; g += 3) (echoAt(r, g) ? echo : noEcho).push([r, g]);
        take(noEcho, 16, 'no echo');
        take(echo, 8, 'echo');
    } else {
        take(empty, 4, 'no data');
        take(data, 12, 'spread');
        if (data.length) {
            let hi = data[0], lo = data[0];
            for (const c of data) {
                if (at(...c) > at(...hi)) hi = c;
                if (at(...c) < at(...lo)) lo = c;
            }
            picks.push([...hi, 'highest value'], [...lo, 'lowest value']);
        }
    }
    const places = picks.map(([r, g, why]) => {
        const near = [];
        for (const dr of [-1, 0, 1]) for (const dg of [-1, 0, 1]) {
            const v = at(r + dr, g + dg);
            if (v !== undefined) near.push(v);
        }
        return {
            radial: r, gate: g, why, azimuth: radials[r].azimuth, range_km: m0.first_gate + g * m0.gate_size,
            value: moment === 'KDP' ? null : at(r, g), near: moment === 'KDP' ? [] : near, echo: echoAt(r, g),
        };
    });
    return {
        file, moment, site: radar.header ? radar.header.ICAO : null,
        latitude: radials[0].volume ? radials[0].volume.latitude : null,
        longitude: radials[0].volume ? radials[0].volume.longitude : null, elevation_number: best.elev,
        elevation: best.angle, radials: n, gates, first_gate_km: m0.first_gate, gate_km: m0.gate_size, places,
    };
}

try {
    console.log(JSON.stringify(main(process.argv[2], process.argv[3])));
} catch (e) {
    console.log(JSON.stringify({ file: process.argv[2], error: String(e && e.message ? e.message : e) }));
}
