// Kernels of the radiation and temperature correction (expokorrklasse): the
// sun of one sub-interval of a step, the clear-sky beam, the shadows the
// terrain casts, the radiation a cell's inclined surface receives and the
// temperature corrected by the radiation ratio.
//
// Inputs: plain values and grids passed in (rows 1..nrows, columns
// 1..ncols). Units: angles of the sun and of the slopes in radians
// (azimuth clockwise from north), times in hours, radiation in Wh/m² summed
// over a sub-interval, elevations and cell size in metres, temperatures in
// the unit of the temperature grid (°C or K alike, only differences enter).
//
// No kernel reads a member or a global; the shadow walk runs on one thread,
// the others are called per cell from any thread.
#pragma once

#include "core/memhandl.h"

namespace tavro {

// Solar constant (W/m²) and the clear-sky transmissivity of the atmosphere
// for one air mass, which the beam crosses 0.9 / cos Z times.
inline constexpr double kSolarConstant = 1367.0;
inline constexpr double kClearSkyTransmissivity = 0.86;
// Below this elevation (radians, about 1°) the sun is taken to give no beam.
inline constexpr double kLowestSunElevation = 0.017;
// The radiation on a slope is capped at this many times the horizontal one:
// near the horizon cos Z tends to 0 and the ratio would explode.
inline constexpr double kSlopeRadiationCap = 5.0;
// Relative sunshine below which the sky counts as overcast: diffuse light
// reaches a slope like the horizontal, whatever its aspect.
inline constexpr double kOvercastSunshine = 0.1;
// Below this radiation ratio the temperature correction stays at its value
// for the ratio itself (ln 0.2 = -1.6094): a shadowed cell is not made
// arbitrarily cold.
inline constexpr double kLowestCorrectionRatio = 0.2;

// The sun during one sub-interval of a step.
struct sub_interval_sun {
  int dark = 1;              // 1: no sun in the sub-interval (shadows are not cast)
  double azimuth = 0;        // radians clockwise from north
  double elevation = 0;      // radians above the horizon
  double zenith = 0;         // pi/2 - elevation; 0 when dark
  double cos_zenith = 1;     // 1 when dark
  double beam = 0;           // I0: clear-sky beam normal to the sun, Wh/m²
  double horizontal = 0;     // I0 cos Z: what a horizontal surface receives, Wh/m²
  double daylight_fraction = 0;  // lit share of the sub-interval
};

// Clear-sky beam normal to the sun over `hours` hours of which the share
// `daylight_fraction` is lit (Wh/m²): 0.86^(0.9 / cos Z) x hours x d x 1367.
double ClearSkyBeam(double cos_zenith, double hours, double daylight_fraction);

// The sun of the sub-interval with midpoint `midpoint_hour` and length
// `length_hours`, for sunrise and sunset of the day (hours, any day offset).
// The sub-interval's daylight is that of StepDaylight for a step of this
// length ending at its end; a lit sub-interval takes the sun's position in
// the middle of its lit part. The beam is 0 when the sun stands lower than
// kLowestSunElevation.
sub_interval_sun SubIntervalSun(int day, int month, double latitude, double longitude,
                                double reference_meridian, double sunrise, double sunset,
                                double midpoint_hour, double length_hours);

// Radiation factor of a cell in one sub-interval: the cosine of the angle
// between the sun and the normal of the slope (aspect clockwise from north,
// slope from the horizontal, both radians), 0 when the slope faces away
// from the sun, the horizontal cos Z instead when overcast (sunshine known
// and below kOvercastSunshine), capped at kSlopeRadiationCap x cos Z. The
// cell receives this factor times the beam.
double SlopeIncidence(double aspect, double slope, double azimuth, double zenith,
                      double cos_zenith, bool has_sunshine, double sunshine);

// Temperature corrected by the radiation ratio exkorr of the step (inclined
// over horizontal radiation) with the relative sunshine q and the scale
// tkorr: t + tkorr q ln(exkorr) above kLowestCorrectionRatio, else
// t + tkorr q ln(kLowestCorrectionRatio) when the sun shone at all
// (horizontal_sum > 0), else t.
double CorrectedTemperature(double t, double tkorr, double q, double exkorr,
                            double horizontal_sum);

// Shadows the terrain casts with the sun at azimuth and elevation (radians):
// shadow[r][c] := 1 for a cell below the line from the sun over the terrain
// between it and the sun, 0 for a lit cell. Rays start at every cell of the
// grid edges facing the sun and walk away from it cell by cell (a line
// drawing with an integer error term); along a ray the height of the sun
// line falls by cellsize / |cos| x tan(elevation) per step; a lower cell is
// shadowed, a cell at or above the line is lit and lifts the line to its
// own elevation. Only cells whose zone value differs from nodata are
// classified (all cells when zone is null); a cell on several rays keeps the
// result of the last. Grids cover rows 1..nrows, columns 1..ncols.
void CastShadows(grid elevation, grid zone, double nodata, int nrows, int ncols, double cellsize,
                 double azimuth, double sun_elevation, grid shadow);

}  // namespace tavro
