// Copyright 2021 Google LLC
//
// Licensed under the Apache License, Version 2.0 (the "License");
// you may not use this file except in compliance with the License.
// You may obtain a copy of the License at
//
//      http://www.apache.org/licenses/LICENSE-2.0
//
// Unless required by applicable law or agreed to in writing, software
// distributed under the License is distributed on an "AS IS" BASIS,
// WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.
// See the License for the specific language governing permissions and
// limitations under the License.
//
// Ported to C++ from Material Color Utilities 0.4.0 (hct, utils, contrast,
// palettes), with the parts the tonal-spot scheme does not use left out.

#include "app/ui/theme/material_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qm::ui::material {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

// The rounding of JavaScript's Math.round for the non-negative values it is
// used on here.
double jsRound(double x) { return std::floor(x + 0.5); }

// Zero maps to 0, not 1. The adaptation formulas use this to put the sign back after raising an
// absolute value to a power.
double signum(double x) { return x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0); }

// The bounds come first and the value last, unlike std::clamp; swapping them compiles without
// complaint.
double clampDouble(double lo, double hi, double x) { return x < lo ? lo : (x > hi ? hi : x); }

// fmod keeps the sign of its argument, so a negative remainder is moved up by one turn: -30 gives
// 330, and 725 gives 5.
double sanitizeDegrees(double degrees) {
  degrees = std::fmod(degrees, 360.0);
  if (degrees < 0) degrees += 360.0;
  return degrees;
}

// Element i of the result is the dot product of the vector with row i of the matrix, so the vector
// acts as a column despite the parameter's name.
Vec3 matrixMultiply(const Vec3& row, const Mat3& m) {
  return {row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
          row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
          row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2]};
}

// Expects linear components from 0 to 100. The middle row sums to 1, so white has a Y of 100.
// cam16FromInt repeats these coefficients inline, and the two must stay equal.
constexpr Mat3 kSrgbToXyz = {{{0.41233895, 0.35762064, 0.18051042},
                              {0.2126, 0.7152, 0.0722},
                              {0.01932141, 0.11916382, 0.95034478}}};
// On the same scale as above, with Y at 100.
constexpr Vec3 kWhitePointD65 = {95.047, 100.0, 108.883};

// Each channel is cut to its low eight bits, so 256 would wrap to 0; callers pass values already
// in 0 to 255. Alpha is fixed at 0xFF, which means no colour built here equals 0, and
// findResultByJ relies on that to report failure with 0.
std::uint32_t argbFromRgb(int r, int g, int b) {
  return 0xFF000000u | (static_cast<std::uint32_t>(r & 255) << 16) | (static_cast<std::uint32_t>(g & 255) << 8) |
         static_cast<std::uint32_t>(b & 255);
}

int redOf(std::uint32_t argb) { return static_cast<int>((argb >> 16) & 255); }
int greenOf(std::uint32_t argb) { return static_cast<int>((argb >> 8) & 255); }
int blueOf(std::uint32_t argb) { return static_cast<int>(argb & 255); }

// Undoes the sRGB curve for one channel, from 0..255 to linear 0..100. Very dark values use the
// straight part of the curve, the others the power part.
double linearized(int component) {
  const double normalized = component / 255.0;
  if (normalized <= 0.040449936) return normalized / 12.92 * 100.0;
  return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// The inverse of linearized, rounded to a whole channel value: linear 50 gives 187.5 and so 188.
// The clamp absorbs components slightly outside 0..100, such as the 100.01 that findResultByJ lets
// through.
int delinearized(double component) {
  const double normalized = component / 100.0;
  double value = 0.0;
  if (normalized <= 0.0031308) {
    value = normalized * 12.92;
  } else {
    value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  }
  return static_cast<int>(clampDouble(0, 255, jsRound(value * 255.0)));
}

std::uint32_t argbFromLinrgb(const Vec3& linrgb) {
  return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 xyzFromArgb(std::uint32_t argb) {
  return matrixMultiply({linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))}, kSrgbToXyz);
}

// A cube root with a straight line below e. Both pieces give 6/29 at e, so the curve has no jump,
// and at 0 the line gives 16/116, which makes lstarFromY(0) exactly the black end of the scale.
double labF(double t) {
  const double e = 216.0 / 24389.0;
  const double kappa = 24389.0 / 27.0;
  if (t > e) return std::pow(t, 1.0 / 3.0);
  return (kappa * t + 16) / 116;
}

// The inverse of labF. It cubes first and compares the cube with e, which picks the same branch
// labF took without a second threshold.
double labInvf(double ft) {
  const double e = 216.0 / 24389.0;
  const double kappa = 24389.0 / 27.0;
  const double ft3 = ft * ft * ft;
  if (ft3 > e) return ft3;
  return (116 * ft - 16) / kappa;
}

// Tone to luminance, both from 0 to 100 but far from proportional: tone 50 is (66/116)³ × 100,
// about 18.4.
double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

double lstarFromY(double y) { return labF(y / 100.0) * 116.0 - 16.0; }

// The tone depends on luminance alone, the middle XYZ component, so colours of different hue can
// share one tone.
double lstarFromArgb(std::uint32_t argb) { return 116.0 * labF(xyzFromArgb(argb)[1] / 100.0) - 16.0; }

// The grey of a given tone: tone 50 has a Y of 18.4, which encodes to 119 in all three channels.
std::uint32_t argbFromLstar(double lstar) {
  const int component = delinearized(yFromLstar(lstar));
  return argbFromRgb(component, component, component);
}

double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }

// Filled by position at the end of makeViewingConditions, so reordering the fields means
// reordering that initialiser as well. As they are all doubles apart from rgbD, the compiler would
// not notice most mix-ups.
struct ViewingConditions {
  double n, aw, nbb, ncb, c, nc;
  Vec3 rgbD;
  double fl, fLRoot, z;
};

// Works out the constants of the CAM16 model for one fixed environment: D65 white, a background of
// tone 50 and a surround of 2. The solver's two matrices further down have the rgbD and fl found
// here multiplied in, so a change to these inputs also needs new matrices.
ViewingConditions makeViewingConditions() {
  const Vec3 whitePoint = kWhitePointD65;
  // With tone 50 at a Y of 18.4 this comes to about 11.7.
  const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
  const double backgroundLstar = 50.0;
  const double surround = 2.0;
  const Vec3& xyz = whitePoint;
  const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
  const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
  const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
  const double f = 0.8 + surround / 10.0;
  // The surround of 2 makes f equal to 1, so the first branch applies and c is 0.69.
  const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
  // The degree of adaptation to the white point, held within 0 to 1; for these inputs it is about
  // 0.85.
  double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
  d = d > 1.0 ? 1.0 : (d < 0.0 ? 0.0 : d);
  const double nc = f;
  // Gains that scale the white's responses toward 100. A d of 1 would take them all the way, while
  // smaller values leave part of the white's own tint.
  const Vec3 rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
  const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
  const double k4 = k * k * k * k;
  const double k4F = 1.0 - k4;
  const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
  // The background's share of the white's luminance, about 0.18, which gives a z of about 1.91.
  const double n = yFromLstar(backgroundLstar) / whitePoint[1];
  const double z = 1.48 + std::sqrt(n);
  const double nbb = 0.725 / std::pow(n, 0.2);
  const double ncb = nbb;
  const Vec3 rgbAFactors = {std::pow((fl * rgbD[0] * rW) / 100.0, 0.42), std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
                            std::pow((fl * rgbD[2] * bW) / 100.0, 0.42)};
  const Vec3 rgbA = {(400.0 * rgbAFactors[0]) / (rgbAFactors[0] + 27.13),
                     (400.0 * rgbAFactors[1]) / (rgbAFactors[1] + 27.13),
                     (400.0 * rgbAFactors[2]) / (rgbAFactors[2] + 27.13)};
  // The response of white, formed like ac in cam16FromInt. Dividing by it there puts white at a
  // lightness j of 100.
  const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
  return ViewingConditions{n, aw, nbb, ncb, c, nc, rgbD, fl, std::pow(fl, 0.25), z};
}

// Computed on first use and then shared by cam16FromInt and findResultByJ, so measuring a colour
// and solving for one rest on the same conditions.
const ViewingConditions& defaultViewingConditions() {
  static const ViewingConditions conditions = makeViewingConditions();
  return conditions;
}

// CAM16 hue and chroma of a colour (the rest of the appearance model is not
// needed here).
struct Cam16HueChroma {
  double hue;
  double chroma;
};

// Converts a colour to XYZ, then to cone responses, applies the white gains and the compressing
// curve, and reads hue and chroma from the two opponent values a and b. Alpha is ignored. For
// black all responses are 0, so hue and chroma both come out as 0.
Cam16HueChroma cam16FromInt(std::uint32_t argb) {
  const ViewingConditions& vc = defaultViewingConditions();
  const double redL = linearized(redOf(argb));
  const double greenL = linearized(greenOf(argb));
  const double blueL = linearized(blueOf(argb));
  const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
  const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
  const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
  const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
  const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
  const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
  const double rD = vc.rgbD[0] * rC;
  const double gD = vc.rgbD[1] * gC;
  const double bD = vc.rgbD[2] * bC;
  // The power is taken of the absolute value because a negative base with a fractional exponent
  // gives NaN; signum restores the sign below.
  const double rAF = std::pow((vc.fl * std::abs(rD)) / 100.0, 0.42);
  const double gAF = std::pow((vc.fl * std::abs(gD)) / 100.0, 0.42);
  const double bAF = std::pow((vc.fl * std::abs(bD)) / 100.0, 0.42);
  const double rA = (signum(rD) * 400.0 * rAF) / (rAF + 27.13);
  const double gA = (signum(gD) * 400.0 * gAF) / (gAF + 27.13);
  const double bA = (signum(bD) * 400.0 * bAF) / (bAF + 27.13);
  // The opponent axes: hue is the angle of (a, b), and the distance from the origin feeds into
  // chroma.
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
  const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
  const double atanDegrees = (std::atan2(b, a) * 180.0) / kPi;
  const double hue = sanitizeDegrees(atanDegrees);
  const double ac = p2 * vc.nbb;
  // Lightness relative to white, needed here just to scale chroma: the darker the colour, the
  // smaller the chroma for the same t.
  const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
  // A shift by a full turn leaves the cosine below as it was, which is why findResultByJ can use
  // the unshifted hue and still agree.
  const double huePrime = hue < 20.14 ? hue + 360 : hue;
  const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
  const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
  // The 0.305 keeps the divisor away from 0 for black, where u is 0.
  const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double chroma = alpha * std::sqrt(j / 100.0);
  return {hue, chroma};
}

// The solver from hue, chroma and tone to sRGB.
constexpr Mat3 kScaledDiscountFromLinrgb = {{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
// The inverse of the matrix above. Both have the cone matrix, the white gains and fl/100
// multiplied together, so they hold for the default viewing conditions alone and must be changed
// as a pair.
constexpr Mat3 kLinrgbFromScaledDiscount = {{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
// The luminance row of kSrgbToXyz. nthVertex divides by each of these weights, so none may be 0.
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};
// Ascending linear components between 0 and 100, looked up by plane number in bisectToLimit; valid
// indices are 0 to 254.
constexpr double kCriticalPlanes[255] = {
    0.015176349177441876, 0.045529047532325624, 0.07588174588720938,
    0.10623444424209313, 0.13658714259697685, 0.16693984095186062,
    0.19729253930674434, 0.2276452376616281, 0.2579979360165119,
    0.28835063437139563, 0.3188300904430532, 0.350925934958123,
    0.3848314933096426, 0.42057480301049466, 0.458183274052838,
    0.4976837250274023, 0.5391024159806381, 0.5824650784040898,
    0.6277969426914107, 0.6751227633498623, 0.7244668422128921,
    0.775853049866786, 0.829304845476233, 0.8848452951698498,
    0.942497089126609, 1.0022825574869039, 1.0642236851973577,
    1.1283421258858297, 1.1946592148522128, 1.2631959812511864,
    1.3339731595349034, 1.407011200216447, 1.4823302800086415,
    1.5599503113873272, 1.6398909516233677, 1.7221716113234105,
    1.8068114625156377, 1.8938294463134073, 1.9832442801866852,
    2.075074464868551, 2.1693382909216234, 2.2660538449872063,
    2.36523901573795, 2.4669114995532007, 2.5710888059345764,
    2.6777882626779785, 2.7870270208169257, 2.898822059350997,
    3.0131901897720907, 3.1301480604002863, 3.2497121605402226,
    3.3718988244681087, 3.4967242352587946, 3.624204428461639,
    3.754355295633311, 3.887192587735158, 4.022731918402185,
    4.160988767090289, 4.301978482107941, 4.445716283538092,
    4.592217266055746, 4.741496401646282, 4.893568542229298,
    5.048448422192488, 5.20615066083972, 5.3666897647573375,
    5.5300801301023865, 5.696336044816294, 5.865471690767354,
    6.037501145825082, 6.212438385869475, 6.390297286737924,
    6.571091626112461, 6.7548350853498045, 6.941541251256611,
    7.131223617812143, 7.323895587840543, 7.5195704746346665,
    7.7182615035334345, 7.919981813454504, 8.124744458384042,
    8.332562408825165, 8.543448553206703, 8.757415699253682,
    8.974476575321063, 9.194643831691977, 9.417930041841839,
    9.644347703669503, 9.873909240696694, 10.106627003236781,
    10.342513269534024, 10.58158024687427, 10.8238400726681,
    11.069304815507364, 11.317986476196008, 11.569896988756009,
    11.825048221409341, 12.083451977536606, 12.345119996613247,
    12.610063955123938, 12.878295467455942, 13.149826086772048,
    13.42466730586372, 13.702830557985108, 13.984327217668513,
    14.269168601521828, 14.55736596900856, 14.848930523210871,
    15.143873411576273, 15.44220572664832, 15.743938506781891,
    16.04908273684337, 16.35764934889634, 16.66964922287304,
    16.985093187232053, 17.30399201960269, 17.62635644741625,
    17.95219714852476, 18.281524751807332, 18.614349837764564,
    18.95068293910138, 19.290534541298456, 19.633915083172692,
    19.98083495742689, 20.331304511189067, 20.685334046541502,
    21.042933821039977, 21.404114048223256, 21.76888489811322,
    22.137256497705877, 22.50923893145328, 22.884842241736916,
    23.264076429332462, 23.6469514538663, 24.033477234264016,
    24.42366364919083, 24.817520537484558, 25.21505769858089,
    25.61628489293138, 26.021211842414342, 26.429848230738664,
    26.842203703840827, 27.258287870275353, 27.678110301598522,
    28.10168053274597, 28.529008062403893, 28.96010235337422,
    29.39497283293396, 29.83362889318845, 30.276079891419332,
    30.722335150426627, 31.172403958865512, 31.62629557157785,
    32.08401920991837, 32.54558406207592, 33.010999283389665,
    33.4802739966603, 33.953417292456834, 34.430438229418264,
    34.911345834551085, 35.39614910352207, 35.88485700094671,
    36.37747846067349, 36.87402238606382, 37.37449765026789,
    37.87891309649659, 38.38727753828926, 38.89959975977785,
    39.41588851594697, 39.93615253289054, 40.460400508064545,
    40.98864111053629, 41.520882981230194, 42.05713473317016,
    42.597404951718396, 43.141702194811224, 43.6900349931913,
    44.24241185063697, 44.798841244188324, 45.35933162437017,
    45.92389141541209, 46.49252901546552, 47.065252796817916,
    47.64207110610409, 48.22299226451468, 48.808024568002054,
    49.3971762874833, 49.9904556690408, 50.587870934119984,
    51.189430279724725, 51.79514187861014, 52.40501387947288,
    53.0190544071392, 53.637271562750364, 54.259673423945976,
    54.88626804504493, 55.517063457223934, 56.15206766869424,
    56.79128866487574, 57.43473440856916, 58.08241284012621,
    58.734331877617365, 59.39049941699807, 60.05092333227251,
    60.715611475655585, 61.38457167773311, 62.057811747619894,
    62.7353394731159, 63.417162620860914, 64.10328893648692,
    64.79372614476921, 65.48848194977529, 66.18756403501224,
    66.89098006357258, 67.59873767827808, 68.31084450182222,
    69.02730813691093, 69.74813616640164, 70.47333615344107,
    71.20291564160104, 71.93688215501312, 72.67524319850172,
    73.41800625771542, 74.16517879925733, 74.9167682708136,
    75.67278210128072, 76.43322770089146, 77.1981124613393,
    77.96744375590167, 78.74122893956174, 79.51947534912904,
    80.30219030335869, 81.08938110306934, 81.88105503125999,
    82.67721935322541, 83.4778813166706, 84.28304815182372,
    85.09272707154808, 85.90692527145302, 86.72564993000343,
    87.54890820862819, 88.3767072518277, 89.2090541872801,
    90.04595612594655, 90.88742016217518, 91.73345337380438,
    92.58406282226491, 93.43925555268066, 94.29903859396902,
    95.16341895893969, 96.03240364439274, 96.9059996312159,
    97.78421388448044, 98.6670533535366, 99.55452497210776,
};

// Adding four full turns first makes the small negative differences between hues positive, as fmod
// would otherwise keep their sign.
double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8, kPi * 2); }

// Follows the same curve as delinearized but neither rounds nor clamps, because bisectToLimit
// needs to know where between two whole channel values a point lies.
double trueDelinearized(double component) {
  const double normalized = component / 100.0;
  double value = 0.0;
  if (normalized <= 0.0031308) {
    value = normalized * 12.92;
  } else {
    value = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
  }
  return value * 255.0;
}

// The same compression as in cam16FromInt, without the fl/100 factor, which is already part of
// kScaledDiscountFromLinrgb.
double chromaticAdaptation(double component) {
  const double af = std::pow(std::abs(component), 0.42);
  return signum(component) * 400.0 * af / (af + 27.13);
}

// The hue of a linear RGB point in radians, from -π to π, whereas cam16FromInt gives degrees from
// 0 up. Comparisons therefore go through areInCyclicOrder, which accepts either range.
double hueOf(const Vec3& linrgb) {
  const Vec3 scaledDiscount = matrixMultiply(linrgb, kScaledDiscountFromLinrgb);
  const double rA = chromaticAdaptation(scaledDiscount[0]);
  const double gA = chromaticAdaptation(scaledDiscount[1]);
  const double bA = chromaticAdaptation(scaledDiscount[2]);
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c) {
  return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

// The fraction of the way from source to target at which mid lies: 55 between 10 and 100 gives
// 0.5. Source and target must differ, which bisectToLimit checks before it cuts along an axis.
double intercept(double source, double mid, double target) { return (mid - source) / (target - source); }

Vec3 lerpPoint(const Vec3& source, double t, const Vec3& target) {
  return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
          source[2] + (target[2] - source[2]) * t};
}

// The point on the line through source and target whose coordinate on the given axis equals the
// one passed in; the other two coordinates follow in proportion.
Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
  return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// Intersects the plane of luminance y with edge n of the RGB cube. Edges 0 to 3 solve for red, 4
// to 7 for green and 8 to 11 for blue, with the other two channels fixed at 0 or 100. For y = 50,
// edge 0 would need a red of 235 and is rejected with -1 in all channels, while edge 4 gives (0,
// 69.9, 0).
Vec3 nthVertex(double y, int n) {
  const double kR = kYFromLinrgb[0];
  const double kG = kYFromLinrgb[1];
  const double kB = kYFromLinrgb[2];
  // These two tests run through the four combinations of 0 and 100 within each group of four
  // edges.
  const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
  const double coordB = n % 2 == 0 ? 0.0 : 100.0;
  if (n < 4) {
    const double g = coordA;
    const double b = coordB;
    const double r = (y - g * kG - b * kB) / kR;
    if (isBounded(r)) return {r, g, b};
    return {-1.0, -1.0, -1.0};
  }
  if (n < 8) {
    const double b = coordA;
    const double r = coordB;
    const double g = (y - r * kR - b * kB) / kG;
    if (isBounded(g)) return {r, g, b};
    return {-1.0, -1.0, -1.0};
  }
  const double r = coordA;
  const double g = coordB;
  const double b = (y - r * kR - g * kG) / kB;
  if (isBounded(b)) return {r, g, b};
  return {-1.0, -1.0, -1.0};
}

// The colours of luminance y inside the cube form a polygon, and this finds two of its corners
// whose hues enclose the target. Corners arrive in edge order, not hue order, so each new one is
// used if it falls inside the current arc and then replaces the end on its side of the target.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue) {
  Vec3 left = {-1.0, -1.0, -1.0};
  Vec3 right = left;
  double leftHue = 0.0;
  double rightHue = 0.0;
  bool initialized = false;
  // While both ends are still the first corner the arc is the whole circle, which areInCyclicOrder
  // cannot express, so the second corner is accepted without that test.
  bool uncut = true;
  for (int n = 0; n < 12; n++) {
    const Vec3 mid = nthVertex(y, n);
    // A negative red marks an edge the plane does not cross; real corners have no negative
    // channel.
    if (mid[0] < 0) continue;
    const double midHue = hueOf(mid);
    if (!initialized) {
      left = mid;
      right = mid;
      leftHue = midHue;
      rightHue = midHue;
      initialized = true;
      continue;
    }
    if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
      uncut = false;
      if (areInCyclicOrder(leftHue, targetHue, midHue)) {
        right = mid;
        rightHue = midHue;
      } else {
        left = mid;
        leftHue = midHue;
      }
    }
  }
  return {left, right};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) {
  return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

int criticalPlaneBelow(double x) { return static_cast<int>(std::floor(x - 0.5)); }
int criticalPlaneAbove(double x) { return static_cast<int>(std::ceil(x - 0.5)); }

// Finds the in-gamut colour of luminance y at the edge of the cube whose hue matches the target.
// It starts from the segment given by bisectToSegment and cuts it along red, green and blue in
// turn, keeping the part that encloses the target hue. The result is in linear RGB.
Vec3 bisectToLimit(double y, double targetHue) {
  const std::array<Vec3, 2> segment = bisectToSegment(y, targetHue);
  Vec3 left = segment[0];
  double leftHue = hueOf(left);
  Vec3 right = segment[1];
  for (int axis = 0; axis < 3; axis++) {
    // Without a difference on this axis there is nothing to cut, and intercept would divide by 0.
    if (left[axis] != right[axis]) {
      int lPlane = -1;
      int rPlane = 255;
      // The ends are rounded outward, the lower one to the plane below and the higher one to the
      // plane above, so the planes enclose the whole segment whichever way it runs.
      if (left[axis] < right[axis]) {
        lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
        rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
      } else {
        lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
        rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
      }
      // The planes start at most 256 apart, from -1 to 255, so eight halvings bring them next to
      // each other.
      for (int i = 0; i < 8; i++) {
        if (std::abs(rPlane - lPlane) <= 1) break;
        // With the ends more than 1 apart this lies strictly between them, so the index never
        // reaches -1 or 255 and stays inside the table.
        const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
        const double midPlaneCoordinate = kCriticalPlanes[mPlane];
        const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
        const double midHue = hueOf(mid);
        if (areInCyclicOrder(leftHue, targetHue, midHue)) {
          right = mid;
          rPlane = mPlane;
        } else {
          left = mid;
          // The left hue is stored because the cyclic test measures from it; the right hue is not
          // needed.
          leftHue = midHue;
          lPlane = mPlane;
        }
      }
    }
  }
  return midpoint(left, right);
}

// Solves the compression curve for its input. Beyond 400 in size the divisor turns negative, and
// the max then yields 0 where the power would give NaN.
double inverseChromaticAdaptation(double adapted) {
  const double adaptedAbs = std::abs(adapted);
  const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
  return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// Searches for the lightness j at which the wanted hue and chroma have luminance y, then converts
// that to a colour. It returns 0 if the colour lies outside sRGB, and solveToInt then falls back
// to the edge of the gamut.
std::uint32_t findResultByJ(double hueRadians, double chroma, double y) {
  // A first guess from luminance alone: a y of 18.4 starts at a j of about 47.
  double j = std::sqrt(y) * 11.0;
  const ViewingConditions& vc = defaultViewingConditions();
  const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
  const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
  const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
  const double hSin = std::sin(hueRadians);
  const double hCos = std::cos(hueRadians);
  for (int round = 0; round < 5; round++) {
    const double jNormalized = j / 100.0;
    // The check for 0 avoids dividing by the root of a zero lightness, and a zero chroma gives a
    // and b of 0, a grey.
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    const double p2 = ac / vc.nbb;
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    // Inverts the opponent equations of cam16FromInt, recovering the three compressed responses
    // from p2, a and b.
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                         inverseChromaticAdaptation(bA)};
    const Vec3 linrgb = matrixMultiply(scaled, kLinrgbFromScaledDiscount);
    // A negative channel means that no sRGB colour has this hue and chroma at the current
    // lightness.
    if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0) return 0;
    const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
    if (fnj <= 0) return 0;
    // Accepts a luminance within 0.002 of the target, or whatever the fifth round has reached.
    if (round == 4 || std::abs(fnj - y) < 0.002) {
      // The slack of 0.01 tolerates rounding error at full channels; delinearized clamps it to
      // 255.
      if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
      return argbFromLinrgb(linrgb);
    }
    // A Newton step that treats luminance as growing with the square of j. If fnj is 10 % above y,
    // j drops by about 4.5 %. The check for fnj <= 0 above keeps the divisor positive.
    j = j - (fnj - y) * j / (2 * fnj);
  }
  return 0;
}

}  // namespace

// Keeps hue and tone and gives up chroma if need be: the exact solution is tried first, and if it
// is outside sRGB the most colourful one at that hue and luminance is returned.
std::uint32_t solveToInt(double hueDegrees, double chroma, double lstar) {
  // Near black, near white or without chroma the hue has no meaning, so a grey of the requested
  // tone is returned and the solver never sees a luminance of 0.
  if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999) return argbFromLstar(lstar);
  hueDegrees = sanitizeDegrees(hueDegrees);
  const double hueRadians = hueDegrees / 180 * kPi;
  const double y = yFromLstar(lstar);
  const std::uint32_t exact = findResultByJ(hueRadians, chroma, y);
  if (exact != 0) return exact;
  return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// Hue, chroma and tone are measured from the colour itself. After Hct::from they can therefore
// differ from the values asked for, above all chroma, which the solver may have lowered.
Hct::Hct(std::uint32_t argb) : argb_(argb) {
  const Cam16HueChroma cam = cam16FromInt(argb);
  hue_ = cam.hue;
  chroma_ = cam.chroma;
  tone_ = lstarFromArgb(argb);
}

Hct Hct::fromInt(std::uint32_t argb) { return Hct(argb); }

Hct Hct::from(double hue, double chroma, double tone) { return Hct(solveToInt(hue, chroma, tone)); }

// The contrast ratio of two tones, the same in either order, from 1 for equal tones to 105/5 = 21
// for 100 against 0. Tones outside 0..100 are clamped first.
double ratioOfTones(double toneA, double toneB) {
  toneA = clampDouble(0.0, 100.0, toneA);
  toneB = clampDouble(0.0, 100.0, toneB);
  const double y1 = yFromLstar(toneA);
  const double y2 = yFromLstar(toneB);
  const double lighter = y1 > y2 ? y1 : y2;
  const double darker = lighter == y2 ? y1 : y2;
  return (lighter + 5.0) / (darker + 5.0);
}

namespace {

// The same ratio for luminances, without clamping, so the tone searches below can pass in values
// beyond the valid range.
double ratioOfYs(double y1, double y2) {
  const double lighter = y1 > y2 ? y1 : y2;
  const double darker = lighter == y2 ? y1 : y2;
  return (lighter + 5.0) / (darker + 5.0);
}

}  // namespace

// Solves the contrast formula for the lighter side and returns -1 if no such tone exists. Tone 0
// at ratio 4.5 needs a Y of 17.5, which is tone 48.9 and with the margin 49.3. Tone 50 at ratio 21
// would need a Y far above 100 and gives -1, so callers must test for a negative result.
double lighterTone(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double darkY = yFromLstar(tone);
  const double lightY = ratio * (darkY + 5.0) - 5.0;
  const double realContrast = ratioOfYs(lightY, darkY);
  const double delta = std::abs(realContrast - ratio);
  if (realContrast < ratio && delta > 0.04) return -1;
  // The extra 0.4 is a margin, so that rounding the tone to eight-bit channels does not push the
  // contrast below the ratio.
  const double value = lstarFromY(lightY) + 0.4;
  if (value < 0 || value > 100) return -1;
  return value;
}

// The counterpart for the darker side, also returning -1 on failure. Tone 100 at ratio 4.5 allows
// a Y of 18.3, tone 49.9, and the margin lowers it to 49.5. Tone 50 at ratio 21 leads to a
// negative luminance and so to -1.
double darkerTone(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  const double lightY = yFromLstar(tone);
  const double darkY = ((lightY + 5.0) / ratio) - 5.0;
  const double realContrast = ratioOfYs(lightY, darkY);
  const double delta = std::abs(realContrast - ratio);
  if (realContrast < ratio && delta > 0.04) return -1;
  const double value = lstarFromY(darkY) - 0.4;
  if (value < 0 || value > 100) return -1;
  return value;
}

namespace {

bool isYellowHue(double hue) { return hue >= 105 && hue < 125; }

// The tone at which the palette's hue reaches a chroma closest to the one
// asked for, searched around tone 50, where most chroma is available.
Hct keyColorOf(double hue, double requestedChroma) {
  // Neighbouring tones are asked for repeatedly during the search, and each answer costs a full
  // solve, so results are kept per tone.
  std::map<int, double> chromaCache;
  auto maxChroma = [&](int tone) {
    auto it = chromaCache.find(tone);
    if (it != chromaCache.end()) return it->second;
    // A chroma of 200 is more than sRGB can show, so the solver returns its limit and the measured
    // chroma is the maximum for this hue and tone.
    const double chroma = Hct::from(hue, 200.0, tone).chroma();
    chromaCache.emplace(tone, chroma);
    return chroma;
  };
  const int pivotTone = 50;
  const int toneStepSize = 1;
  const double epsilon = 0.01;
  // A binary search that takes the maximum chroma to rise to one peak and fall after it.
  int lowerTone = 0;
  int upperTone = 100;
  while (lowerTone < upperTone) {
    const int midTone = (lowerTone + upperTone) / 2;
    const bool isAscending = maxChroma(midTone) < maxChroma(midTone + toneStepSize);
    const bool sufficientChroma = maxChroma(midTone) >= requestedChroma - epsilon;
    if (sufficientChroma) {
      // Enough chroma here, so the end farther from 50 moves in. If all tones suffice, the range
      // goes from 0..100 to 50..100, then 50..75, and closes on 50.
      if (std::abs(lowerTone - pivotTone) < std::abs(upperTone - pivotTone)) {
        upperTone = midTone;
      } else {
        // With the ends one apart midTone equals lowerTone, and assigning it again would loop
        // forever.
        if (lowerTone == midTone) return Hct::from(hue, requestedChroma, lowerTone);
        lowerTone = midTone;
      }
    } else if (isAscending) {
      // Too little chroma on the rising side puts the peak above midTone; on the falling side the
      // upper end comes down instead.
      lowerTone = midTone + toneStepSize;
    } else {
      upperTone = midTone;
    }
  }
  // If no tone reaches the requested chroma the search ends at the peak, and the key colour has
  // the most chroma the hue allows.
  return Hct::from(hue, requestedChroma, lowerTone);
}

}  // namespace

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
  return TonalPalette(hue, chroma, keyColorOf(hue, chroma));
}

// Solves a tone once and then answers from cache_, which is keyed by the exact double. Although
// const, the method writes to the cache, and it takes no lock.
std::uint32_t TonalPalette::tone(double tone) const {
  auto it = cache_.find(tone);
  if (it != cache_.end()) return it->second;
  std::uint32_t argb = 0;
  // For yellow hues tone 99 is the channel average of tones 98 and 100, so 250 and 255 give 253.
  // The recursion ends there, since neither tone meets this condition, and both are cached on the
  // way.
  if (tone == 99 && isYellowHue(hue_)) {
    const std::uint32_t a = this->tone(98);
    const std::uint32_t b = this->tone(100);
    auto average = [](int x, int y) { return static_cast<int>(jsRound((x + y) / 2.0)); };
    argb = argbFromRgb(average(redOf(a), redOf(b)), average(greenOf(a), greenOf(b)), average(blueOf(a), blueOf(b)));
  } else {
    argb = Hct::from(hue_, chroma_, tone).toInt();
  }
  cache_.emplace(tone, argb);
  return argb;
}

}  // namespace qm::ui::material
