// The motion path generators. Record n of a table is the eye for scene-clock tick n: the eye
// position (stored negated, as the translation of every vertex) and the yaw and pitch that
// turn the direction from the eye to a moving target onto +z. Each term is a sine or cosine
// of t = first t + n, rounded on its own; the frequencies are the stored decimal constants.
#include <cmath>

#include "render3d/render3d.h"
#include "runner/int32.h"

namespace retrace {

namespace {

constexpr double radians_to_tenths = 572.957795; // 1800 / pi as stored

enum class Wave : uint8_t { sine, cosine };

struct Term {
    Wave wave = Wave::sine;
    double frequency = 0;
    double amplitude = 0;
    int32_t constant = 0; // added after the rounding

    int32_t at(int32_t t) const {
        const double angle = t * frequency;
        const double value = wave == Wave::sine ? std::sin(angle) : std::cos(angle);
        return wrap_add(round_to_int32(value * amplitude), constant);
    }
};

struct PathShape {
    Term px, pz, py; // eye
    Term tx, ty, tz; // target; tx and tz are taken at t + phi (phi is 0 but on the circle)
};

PathRecord path_record(const PathShape& shape, int32_t t, int32_t phi) {
    const int32_t px = shape.px.at(t);
    const int32_t pz = shape.pz.at(t);
    const int32_t py = shape.py.at(t);
    const int32_t tx = shape.tx.at(wrap_add(t, phi));
    const int32_t ty = shape.ty.at(t);
    const int32_t tz = shape.tz.at(wrap_add(t, phi));

    const double x = wrap_add(tx, px);
    const double z = wrap_add(tz, pz);
    const double y = wrap_add(ty, py);
    const int32_t yaw = round_to_int32(std::atan2(x, z) * radians_to_tenths);
    const double h = round_to_int32(std::sqrt(z * z + x * x));
    const int32_t pitch = wrap_neg(round_to_int32(std::atan2(y, h) * radians_to_tenths));
    return {px, py, pz, yaw, pitch};
}

// Each record: six sines and cosines, two arctangents and a square root.
constexpr uint32_t values_per_record = 9;

void build_path(Show& s, uint8_t* table, const PathShape& shape, int32_t first_t, int32_t records) {
    host_charge(s.host, WorkKind::trig_value, values_per_record * static_cast<uint32_t>(records));
    for (int32_t n = 0; n < records; ++n)
        store_path_record(table, n, path_record(shape, first_t + n, 0));
}

} // namespace

void build_path_main(Show& s) {
    const PathShape shape{
        {Wave::sine, 0.0849079, -16621, 0}, {Wave::cosine, 0.0849079, -16421, 0},
        {Wave::sine, 0.0628318, 8000, 0},   {Wave::sine, 0.0407999, 6550, 0},
        {Wave::cosine, 0.0581776, 2950, 0}, {Wave::sine, 0.0581776, 6550, 0},
    };
    build_path(s, s.view.active_path_table, shape, 300, 2200);
}

void build_path_alt(Show& s) {
    const PathShape shape{
        {Wave::sine, 0.0951997, -12000, 0}, {Wave::cosine, 0.0951997, -12000, 0},
        {Wave::sine, 0.0628318, 500, 0},    {Wave::sine, 0.0407999, 1650, 0},
        {Wave::cosine, 0.0581776, 2050, 0}, {Wave::sine, 0.0581776, 1350, 0},
    };
    build_path(s, s.view.active_path_table, shape, 300, 2200);
}

void build_path_finale(Show& s) {
    const PathShape shape{
        {Wave::sine, 0.03414774, 7000, 0},    {Wave::cosine, 0.0407999, 7000, 0},
        {Wave::sine, 0.0628318, 900, 1900},   {Wave::sine, 0.03141592, 5000, 0},
        {Wave::cosine, 0.0581776, 300, 1200}, {Wave::cosine, 0.0407999, 5000, 0},
    };
    build_path(s, s.view.active_path_table, shape, 34, 2466);
}

void build_path_circle(Show& s) {
    // The eye and its target on the same circle of radius 12600, the target a phase phi
    // behind or ahead; phi swings from -3 up to 22 and down to -22 early in the table.
    const PathShape shape{
        {Wave::sine, 0.0951997, 12600, 0},  {Wave::cosine, 0.0951997, 12600, 0},
        {Wave::sine, 0.0849079, 653, 0},    {Wave::sine, 0.0951997, 12600, 0},
        {Wave::cosine, 0.0581776, 3050, 0}, {Wave::cosine, 0.0951997, 12600, 0},
    };
    int32_t phi = -3;
    host_charge(s.host, WorkKind::trig_value, values_per_record * 2300);
    for (int32_t n = 0; n < 2300; ++n) {
        if (n >= 140 && phi > -22) phi -= (n - 190) / 26;
        store_path_record(s.buffers.path_table_2, n, path_record(shape, 300 + n, phi));
    }
}

} // namespace retrace
