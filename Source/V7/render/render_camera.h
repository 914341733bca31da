// The camera's numeric search shared by the moves that keep a ground point under the cursor.
#pragma once

#include <glm/vec2.hpp>

#include <functional>

// Newton's method in two unknowns: from `x`, the values that bring project(x) (screen pixels; False
// when x puts the point out of sight) within `tolerance` pixels of `target`, the Jacobian by central
// differences of step h, no step longer than maxStep. False when none is found in `iterations`.
bool SolveScreenPlacement(const std::function<bool(const glm::dvec2 &, glm::dvec2 &)> &project,
                          const glm::dvec2 &target, double h, double maxStep, double tolerance, int iterations,
                          glm::dvec2 &x);
