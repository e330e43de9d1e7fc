#pragma once
// Helpers shared by the files of the run machinery.

namespace corvalen::domain {

// Clamped to 0..10^12 and rounded to three decimals (halves away from
// zero); NaN and infinities give 0.
double clamped_milliseconds(double value);

}  // namespace corvalen::domain
