// Compares what `viz4-inspect l2` decodes with the independent npm decoder nexrad-level-2-data
// (MIT), installed into the build folder on first use.
//
// usage: node level2_oracle.js VIZ4_INSPECT ORACLE_FOLDER INPUT...
// Each INPUT is an Archive II file or a folder of real-time chunks (joined in name order).
// Exit status 0 when everything agrees, 1 on a difference, 77 when the oracle cannot be installed.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const [, , inspect, oracleDir, ...inputs] = process.argv;
const moduleDir = path.resolve(oracleDir, 'node_modules', 'nexrad-level-2-data');
if (!fs.existsSync(moduleDir)) {
  try {
    execFileSync('npm', ['install', '--prefix', oracleDir, '--no-audit', '--no-fund', 'nexrad-level-2-data'],
      { stdio: 'inherit' });
  } catch (e) {
    console.log('cannot install nexrad-level-2-data: ' + e.message);
    process.exit(77);
  }
}
const { Level2Radar } = require(moduleDir);

const GATES = [0, 50, 100, 200];
const NPM_MOMENT = { REF: 'reflect', VEL: 'velocity', SW: 'spectrum', ZDR: 'zdr', PHI: 'phi', RHO: 'rho' };
const problems = [];
let checks = 0;

function near(a, b, abs, rel = 0) {
  return Math.abs(a - b) <= abs + rel * Math.abs(b);
}

function check(ok, where, what, ours, theirs) {
  checks += 1;
  if (!ok) problems.push(`${where}: ${what}: ours ${JSON.stringify(ours)}, oracle ${JSON.stringify(theirs)}`);
}

function readInput(input) {
  if (fs.statSync(input).isDirectory()) {
    const names = fs.readdirSync(input).sort();
    return Buffer.concat(names.map((n) => fs.readFileSync(path.join(input, n))));
  }
  return fs.readFileSync(input);
}

function compareMessage31Moment(where, name, m, record) {
  const o = record[NPM_MOMENT[name]];
  check(o !== undefined, where, `${name} present`, true, o !== undefined);
  if (!o) return;
  check(m.gates === o.gate_count, where, `${name} gates`, m.gates, o.gate_count);
  check(m.first_gate_m === Math.round(o.first_gate * 1000), where, `${name} first gate`, m.first_gate_m, o.first_gate);
  check(m.gate_spacing_m === Math.round(o.gate_size * 1000), where, `${name} spacing`, m.gate_spacing_m, o.gate_size);
  check(near(m.scale, o.scale, 0, 1e-6), where, `${name} scale`, m.scale, o.scale);
  check(near(m.offset, o.offset, 1e-6, 1e-6), where, `${name} offset`, m.offset, o.offset);
  GATES.forEach((g, k) => {
    const theirs = g < o.moment_data.length ? o.moment_data[g] : null;
    const ours = m.values[k];
    const same = ours === null || theirs === null ? ours === theirs : near(ours, theirs, 1e-6, 1e-6);
    check(same, where, `${name} value at gate ${g}`, ours, theirs);
  });
}

// A legacy moment's presence and geometry (the oracle gives ranges in km).
function legacyGeometry(where, name, m, gates, firstKm, spacingKm) {
  check(m !== undefined, where, `${name} present`, m !== undefined, true);
  if (!m) return false;
  check(m.gates === gates, where, `${name} gates`, m.gates, gates);
  check(m.first_gate_m === Math.round(firstKm * 1000), where, `${name} first gate`, m.first_gate_m, firstKm);
  check(m.gate_spacing_m === Math.round(spacingKm * 1000), where, `${name} spacing`, m.gate_spacing_m, spacingKm);
  return true;
}

function compareMessage1Moments(where, moments, record) {
  const ref = moments.REF;
  if (record.reflect && legacyGeometry(where, 'REF', ref, record.number_of_surveillance_bins,
    record.surveillance_range, record.surveillance_range_sample_interval)) {
    GATES.forEach((g, k) => {
      const theirs = g < record.reflect.length ? record.reflect[g] : null;
      const ours = ref.values[k];
      check(ours === null || theirs === null ? ours === theirs : near(ours, theirs, 1e-9), where,
        `REF value at gate ${g}`, ours, theirs);
    });
  }
  const vel = moments.VEL;
  if (record.velocity && legacyGeometry(where, 'VEL', vel, record.number_of_doppler_bins, record.doppler_range,
    record.doppler_range_sample_interval)) {
    // The oracle scales legacy velocity as (code - 127) x resolution, the interface document as
    // code x resolution - 64.5 (or - 129): compare the stored codes.
    const res = record.doppler_velocity_resolution;
    GATES.forEach((g, k) => {
      const theirs = g < record.velocity.length ? record.velocity[g] : null;
      const code = vel.raw[k];
      const theirCode = theirs === null ? null : Math.round(theirs / res + 127);
      check(code === null || code < 2 ? theirs === null : code === theirCode, where, `VEL code at gate ${g}`,
        code, theirCode);
    });
  }
}

function compare(input) {
  const ours = JSON.parse(execFileSync(inspect, ['l2', input], { maxBuffer: 64 << 20 }).toString());
  const radar = new Level2Radar(readInput(input), { logger: false });
  const sweeps = [];
  radar.data.forEach((radials, elevNum) => { if (radials && radials.length) sweeps.push({ elevNum, radials }); });
  const name = path.basename(input);
  check(!ours.error, name, 'decodes', ours.error || 'ok', 'ok');
  if (ours.error) return;

  const first = sweeps[0].radials[0].record;
  // The pattern of message 5, or of the radials when a volume carries no (or an empty) message 5.
  const radialVcp = first.volume ? first.volume.volume_coverage_pattern : first.vcp;
  const vcp = (radar.vcp && radar.vcp.record && radar.vcp.record.pattern_number) || radialVcp;
  check(ours.vcp === vcp, name, 'VCP', ours.vcp, vcp);
  if (radar.header && radar.header.ICAO && /^[A-Z]{4}$/.test(radar.header.ICAO))
    check(ours.site === radar.header.ICAO, name, 'site', ours.site, radar.header.ICAO);
  check(ours.sweeps.length === sweeps.length, name, 'sweep count', ours.sweeps.length, sweeps.length);

  const n = Math.min(ours.sweeps.length, sweeps.length);
  for (let i = 0; i < n; i += 1) {
    const s = ours.sweeps[i];
    const o = sweeps[i];
    const r = o.radials[0].record;
    const where = `${name} sweep ${i}`;
    check(s.radials === o.radials.length, where, 'radials', s.radials, o.radials.length);
    check(near(s.elevation, r.elevation_angle, 1e-3, 1e-5), where, 'elevation', s.elevation, r.elevation_angle);
    check(near(s.first_azimuth, r.azimuth, 1e-3, 1e-5), where, 'first azimuth', s.first_azimuth, r.azimuth);
    const cut = radar.vcp && radar.vcp.record && radar.vcp.record.elevations[o.elevNum];
    if (cut) {
      // Cut angles: ours are code / 182.15, the oracle's code x 180 / 32768 (0.06 % apart).
      check(s.vcp_elevation !== null && near(s.vcp_elevation, cut.elevation_angle, 0.01, 7e-4), where,
        'VCP cut elevation', s.vcp_elevation, cut.elevation_angle);
    }
    if (r.reflect && !Array.isArray(r.reflect)) {
      const names = Object.keys(NPM_MOMENT).filter((k) => r[NPM_MOMENT[k]]);
      const ourNames = Object.keys(s.moments).filter((k) => k !== 'CFP');
      check(JSON.stringify(ourNames.sort()) === JSON.stringify(names.sort()), where, 'moments', ourNames, names);
      ourNames.forEach((k) => compareMessage31Moment(where, k, s.moments[k], r));
    } else {
      compareMessage1Moments(where, s.moments, r);
    }
  }
}

for (const input of inputs) {
  const before = problems.length;
  try {
    compare(input);
  } catch (e) {
    problems.push(`${input}: ${e.message}`);
  }
  console.log(`${path.basename(input)}: ${problems.length === before ? 'agrees' : `${problems.length - before} differences`}`);
}
problems.slice(0, 40).forEach((p) => console.log('  ' + p));
console.log(`${checks} checks, ${problems.length} differences`);
process.exit(problems.length ? 1 : 0);
