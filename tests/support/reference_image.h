#pragma once
// A drawn picture compared with a reference PNG kept beside the tests, with a tolerance for other
// rasterisers.

#include <cstdint>
#include <string>

namespace testsupport {

struct TReferenceTolerance {
    double maxOffFraction = 0.005; // share of colour channels allowed to differ by more than 40
    double maxMeanDifference = 0;  // mean difference over all bytes; 0: not checked
};

// rgba: rows top-down, width * 4 bytes each. referencePath is relative to the source folder.
// VIZ4_UPDATE_REFERENCE_IMAGES=1 writes the picture as the reference instead and skips the test.
// On a failure the picture is saved in the temporary folder as failedName for a look.
void ExpectMatchesReference(const uint8_t *rgba, uint32_t width, uint32_t height, const std::string &referencePath,
                            const std::string &failedName, TReferenceTolerance tolerance = {});

} // namespace testsupport
