// The stored model data: the cross of the finale (outline, texture coordinates, faces), the
// five edge points the open box is built from, and where the twenty crosses stand.
//
// The arrays have exactly the byte layout the renderer reads (little-endian hosts): a vertex
// is three int16 (x, y, z), a face three int16 vertex indices, a texture coordinate two int32
// in 8.8 texels. Pass them to the renderer as bytes: `reinterpret_cast<const uint8_t*>(...)`.
#pragma once

#include <cstdint>

namespace retrace {

// The tables keep the layout they are read in.
// clang-format off

// The cross, 1840 units wide, 2127 tall and 320 thick; y grows downward, so the long arm
// (to y = 905) points down. Vertices 0-11 are the outline at z = -160, 12-23 the same
// outline at z = +160.
inline constexpr int16_t cross_outline[24][3] = {
    {-207, 905, -160},   {207, 905, -160},   {207, -130, -160},  {920, -130, -160},
    {920, -590, -160},   {207, -590, -160},  {207, -1222, -160}, {-207, -1222, -160},
    {-207, -590, -160},  {-920, -590, -160}, {-920, -130, -160}, {-207, -130, -160},
    {-207, 905, 160},    {207, 905, 160},    {207, -130, 160},   {920, -130, 160},
    {920, -590, 160},    {207, -590, 160},   {207, -1222, 160},  {-207, -1222, 160},
    {-207, -590, 160},   {-920, -590, 160},  {-920, -130, 160},  {-207, -130, 160},
};
static_assert(sizeof(cross_outline) == 144);

// Texture coordinates of the cross, the same for vertex k and k + 12: x = -920, -207, 207,
// 920 map to u = 0, 12598, 19913, 32512 and y = -1222, -590, -130, 905 to v = 0, 9728,
// 23040, 32512, so the cross covers texels 0..127 in both directions.
inline constexpr int32_t cross_uv[24][2] = {
    {12598, 32512}, {19913, 32512}, {19913, 23040}, {32512, 23040}, {32512, 9728},
    {19913, 9728},  {19913, 0},     {12598, 0},     {12598, 9728},  {0, 9728},
    {0, 23040},     {12598, 23040}, {12598, 32512}, {19913, 32512}, {19913, 23040},
    {32512, 23040}, {32512, 9728},  {19913, 9728},  {19913, 0},     {12598, 0},
    {12598, 9728},  {0, 9728},      {0, 23040},     {12598, 23040},
};
static_assert(sizeof(cross_uv) == 192);

// Faces 0-9: the cap at z = +160; 10-31: the sides, two triangles for each outline edge but
// the one from point 0 to point 1 (the end of the long arm stays open); 32-41: the cap at
// z = -160.
inline constexpr int16_t cross_faces[42][3] = {
    {12, 13, 14}, {12, 14, 23}, {14, 15, 16}, {14, 16, 17}, {17, 18, 19}, {17, 19, 20},
    {22, 21, 20}, {22, 20, 23}, {20, 23, 17}, {14, 17, 23},

    {0, 11, 12},  {11, 12, 23}, {22, 23, 11}, {22, 10, 11}, {10, 9, 21},  {10, 21, 22},
    {9, 8, 20},   {9, 20, 21},  {8, 7, 20},   {7, 20, 19},  {7, 6, 18},

    {7, 18, 19},  {5, 6, 18},   {5, 17, 18},  {17, 16, 4},  {17, 4, 5},   {15, 16, 4},
    {15, 4, 3},   {2, 3, 14},   {14, 15, 3},  {13, 14, 2},  {1, 2, 13},

    {0, 1, 2},    {0, 2, 11},   {2, 3, 4},    {2, 4, 5},    {5, 6, 7},    {5, 7, 8},
    {10, 9, 8},   {10, 8, 11},  {8, 11, 5},   {2, 5, 11},
};
static_assert(sizeof(cross_faces) == 252);

// One edge of the open box's rim, from corner to corner; the box is built by turning it
// round the square and stacking it.
inline constexpr int16_t box_edge_points[5][3] = {
    {-1000, 0, -1000}, {-500, 0, -1000}, {0, 0, -1000}, {500, 0, -1000}, {1000, 0, -1000},
};
static_assert(sizeof(box_edge_points) == 30);

// Where the twenty crosses of the finale stand: entry k = (round(11000 sin(18k degrees)),
// round(11000 cos(18k degrees))), a circle of radius 11000 on the ground.
struct CrossPosition {
    int16_t x = 0;
    int16_t z = 0;
};
inline constexpr int32_t cross_position_count = 20;
inline constexpr CrossPosition cross_positions[cross_position_count] = {
    {0, 11000},      {3399, 10462},   {6466, 8899},    {8899, 6466},    {10462, 3399},
    {11000, 0},      {10462, -3399},  {8899, -6466},   {6466, -8899},   {3399, -10462},
    {0, -11000},     {-3399, -10462}, {-6466, -8899},  {-8899, -6466},  {-10462, -3399},
    {-11000, 0},     {-10462, 3399},  {-8899, 6466},   {-6466, 8899},   {-3399, 10462},
};

// clang-format on

} // namespace retrace
