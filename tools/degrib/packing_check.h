// What a GRIB2 field's data section must hold before ecCodes unpacks it. ecCodes trusts the
// counts and widths of section 5: a bits-per-value byte or a group width that no longer fits the
// data section makes it read past the message (inventing values) or fault; so do a PNG data section
// shorter than the signature it reads first and an image of more pixels than there are values. Each
// field's sections are therefore checked against each other first: the bitmap against the number of
// grid points, the number of packed values against the bitmap, and the packed bits (or the image)
// against the data section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace degrib {

// One entry per field (per data section) of a GRIB2 message whose sections chain up, in order:
// empty when the field's data section holds what its packing needs, else what is wrong with it.
// Of CCSDS compression only the parameters are checked, of PNG and JPEG 2000 packing the image's
// signature, size and (PNG) chunks; other packings are not checked here (empty entries).
std::vector<std::string> CheckGrib2Packing(const uint8_t *message, uint64_t length);

} // namespace degrib
