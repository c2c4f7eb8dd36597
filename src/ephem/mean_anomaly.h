#pragma once

// reduce_mean_anomaly: a mean anomaly brought into [0, two_pi] by whole
// turns.
//
// Given:    M  mean anomaly, radians
// Returned:    M as the loops "while two_pi < M: M = M - two_pi", then
//              "while M < 0: M = M + two_pi" leave it
//
// Notes:
// 1. Both tests are strict: two_pi and 0 stay as they are, and -0 stays -0.
//    Not a number passes unchanged.
// 2. The result is the loops' bit for bit, but found in time bounded by the
//    number of binades of M, not by |M|/two_pi (see mean_anomaly.cc).
// 3. Where the loops would never end: an infinite M gives not a number, and
//    |M| > 2^56 is reduced with fmod into [0, two_pi].
double reduce_mean_anomaly(double M);
