// Prints what the npm package nexrad-level-2-data decodes of each Level II file named on the command
// line: one JSON line a file, with each elevation's first radial (azimuth, elevation) and for every
// moment its gate count, first gate and spacing (m), scale, offset and the values at gates 0, 50, 100
// and 200 (null where the code is 0 or 1, or past the last gate).
const fs = require('fs');
const zlib = require('zlib');
const { Level2Radar } = require('nexrad-level-2-data');

const MOMENTS = { REF: 'reflect', VEL: 'velocity', SW: 'spectrum', ZDR: 'zdr', PHI: 'phi', RHO: 'rho', CFP: 'cfp' };
const GATES = [0, 50, 100, 200];

async function one(file) {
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
    const sweeps = [];
    for (const elev of radar.listElevations()) {
        radar.setElevation(elev);
        const radial = radar.data[elev][0];
        const rec = radial.record;
        const s = { elevation_number: elev, azimuth: rec.azimuth, elevation: rec.elevation_angle, radials: radar.data[elev].length, moments: {} };
        for (const [name, key] of Object.entries(MOMENTS)) {
            const m = rec[key];
            if (Array.isArray(m)) {
                // The legacy radial message: values only, on its fixed scales. A moment of no gates (the
                // velocity of a surveillance cut) is not in the radial.
                if (m.length === 0) continue;
                s.moments[name] = { gates: m.length, values: GATES.map((g) => (g < m.length ? m[g] : null)) };
                continue;
            }
            if (!m || !m.moment_data) continue;
            s.moments[name] = {
                gates: m.gate_count,
                first_gate_m: Math.round(m.first_gate * 1000),
                gate_spacing_m: Math.round(m.gate_size * 1000),
                scale: m.scale,
                offset: m.offset,
                values: GATES.map((g) => (g < m.moment_data.length ? m.moment_data[g] : null)),
            };
        }
        sweeps.push(s);
    }
    return { file, vcp: radar.vcp && radar.vcp.record ? radar.vcp.record.pattern_number : null, sweeps };
}

(async () => {
    for (const file of process.argv.slice(2)) {
        try {
            console.log(JSON.stringify(await one(file)));
        } catch (e) {
            console.log(JSON.stringify({ file, error: String(e && e.message ? e.message : e) }));
        }
    }
})();
