// Level II products computed from one tilt's velocity or differential-phase radials: 6 dealiased
// velocity, 7 storm-relative velocity, 8 azimuthal shear, 9 gate-to-gate shear, 10 specific
// differential phase (KDP). Each is one byte row per radial.
//
// Velocity codes: 0 no data, 1 range folded, v >= 2 is (v - 129) x 0.5 m/s; the Nyquist velocity
// Vn is counted in codes. Dealiasing uses a two-dimensional multi-pass method anchored on a
// reference radial for complete sweeps (when the quality setting is on) and a radial-continuity
// method otherwise. Unfolded codes stay in 2..255; codes 0 and 1 are never changed.
#pragma once

#include <cstdint>
#include <vector>

class TNEXRADLevel2VolumeFactory;
struct TNEXRADStormMotion;

namespace nexrad_derived {

using TRows = std::vector<std::vector<uint8_t>>;

// The code of a gate unfolded towards the expected velocity U (codes - 129): moved by 2 Vn when
// it lies more than Vn away, rounded half to even and kept in 2..255.
uint8_t Unfold(uint8_t code, double U, double Vn);

// The multi-pass method on a complete sweep (rows in radial order, wrapping at the ends); false
// when no reference radial was found (the codes stay as read).
bool DealiasMultiPass(TRows &rows, double Vn, bool halfDegree);
// The radial-continuity method on one radial. A run of gates after a gap is its own reference once
// a few of its gates agree; its first gates are measured against the run before the gap and moved
// only by a fold (a difference of one and a half times the threshold or more).
void DealiasRadialContinuity(std::vector<uint8_t> &row, double Vn, bool halfDegree);

enum class TDealiasMethod { MultiPass, RadialContinuity };
// Dealiases a tilt's rows in place (nyquist: each radial's Vn in codes). Every area read continuous
// that holds gates the method moved takes the move most of its gates were given; a moved area keeps
// it only where the coherent echo around it, as large as the area or larger, supports it. A tilt
// never ends with more folding jumps than it was read with.
void DealiasTilt(TRows &rows, const std::vector<double> &nyquist, bool halfDegree, TDealiasMethod method);
// Storm-relative velocity: S knots from D degrees taken off every valid gate (codes of 0.5 m/s).
void ApplyStormRelative(TRows &rows, const std::vector<float> &azimuths, double S, double D);
// The shears' filter: each gate the median of the valid codes of its 3 x 3 neighbourhood.
TRows MedianFiltered(const TRows &codes);
// Shear rows from dealiased codes: gate-to-gate (product 9) or azimuthal (product 8).
// `reflectivity` holds each radial's reflectivity bytes (dBZ + 31), empty for none.
TRows ShearRows(const TRows &codes, const TRows &reflectivity, bool halfDegree, bool gateToGate);
// The same from codes already filtered with MedianFiltered.
TRows ShearFromFiltered(const TRows &filtered, const TRows &reflectivity, bool halfDegree, bool gateToGate);
// KDP bytes of one radial's 16-bit phase values; `reflectivity` empty when the radial has none.
// Byte b in 1..254 is b x 11 / 255 - 2 degrees per km; 0 is no data (no echo above 19 dBZ).
std::vector<uint8_t> KDPRow(const std::vector<uint16_t> &phi, const std::vector<uint8_t> &reflectivity,
                            bool halfDegree);

// The rows of product 6..10 for the factory's product record scanIdx.
bool BuildDerivedRows(TNEXRADLevel2VolumeFactory &factory, int productIdx, int scanIdx, TNEXRADStormMotion *stormMotion,
                      TRows &rows);

} // namespace nexrad_derived

namespace nexrad_engine {
// Fills the volume factory's derived-product hook (products 6..16).
void InstallDerivedProducts();
} // namespace nexrad_engine
