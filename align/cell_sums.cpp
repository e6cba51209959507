#include "align/cell_sums.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "align/cell_samples.h"
#include "align/planes.h"

namespace
{

// Room for every candidate of a cell, so that the per-frame pass runs over a fixed count; a
// cell's few (its shifted likeliest) take a narrow pass.
constexpr int LANES = BLANK + 1;
constexpr int NARROW_LANES = 2;
// Doubles kept per thread before all are let go: a placement's worth of both lines' cells.
constexpr size_t KEPT_DOUBLES = size_t{6} << 20;
// Cells seen once kept track of before all are let go.
constexpr size_t KEPT_SEEN = size_t{1} << 16;

// What a cell's sums depend on besides the picture: its drawings, where they are placed and the
// walk over the box. Drawings are told apart by their drawn_id (0: nothing drawn).
struct sums_key {
    double x, y, scale_x, scale_y;
    double shift[2];
    uint64_t previous;
    uint64_t drawn[LANES];
    int x0, y0, x1, y1, step, planes, chroma_shift_x, chroma_shift_y;
    int pen_u, line_v, previous_offset, count, with_cover;
    // A drawing averaged over each pixel's footprint (its reach follows from the scales).
    int averaged;
};
// Compared and hashed by its bytes: no padding in between.
static_assert(sizeof(sums_key) ==
                  6 * sizeof(double) + (LANES + 1) * sizeof(uint64_t) + 14 * sizeof(int),
              "sums_key has padding");

bool operator==(const sums_key &a, const sums_key &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct key_hash {
    size_t operator()(const sums_key &k) const
    {
        // Over the key's 8-byte words (it has no padding and a whole number of them).
        static_assert(sizeof(sums_key) % sizeof(uint64_t) == 0, "sums_key is not whole words");
        uint64_t h = 0;
        for (size_t i = 0; i < sizeof k; i += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, reinterpret_cast<const unsigned char *>(&k) + i, sizeof word);
            h = (h ^ word) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 29;
        }
        return static_cast<size_t>(h);
    }
};

sums_key make_key(const cell_context &cell, const pixel_box &box, int step)
{
    sums_key key;
    std::memset(&key, 0, sizeof key);
    key.x = cell.p.x;
    key.y = cell.p.y;
    key.scale_x = cell.p.scale_x;
    key.scale_y = cell.p.scale_y;
    key.x0 = box.x0;
    key.y0 = box.y0;
    key.x1 = box.x1;
    key.y1 = box.y1;
    key.step = step;
    key.planes = cell.planes;
    if (cell.planes > 1) {
        key.chroma_shift_x = cell.frame.chroma_shift_x;
        key.chroma_shift_y = cell.frame.chroma_shift_y;
    }
    key.pen_u = cell.pen_u;
    key.line_v = cell.line_v;
    key.with_cover = cell.mode != 0;
    key.averaged = cell.p.averaged;
    if (cell.previous >= 0) {
        key.previous = cell.set.glyphs[cell.mode][cell.previous].drawn_id;
        key.previous_offset = cell.previous_offset;
    }
    return key;
}

uint64_t drawn_id(const cell_context &cell, int glyph)
{
    return glyph == BLANK ? 0 : cell.set.glyphs[cell.mode][glyph].drawn_id;
}

// Whether every drawing of the cell can be told apart from others (see text_template).
bool nameable(const cell_context &cell, const int *glyphs, int count)
{
    if (cell.previous >= 0 && cell.set.glyphs[cell.mode][cell.previous].drawn_id == 0)
        return false;
    for (int c = 0; c < count; ++c)
        if (glyphs[c] != BLANK && drawn_id(cell, glyphs[c]) == 0)
            return false;
    return true;
}

// The drawings of up to LANES candidates at the cell's pixels in walk order (BLANK draws
// nothing), with the character before the cell drawn too.
struct cell_drawer {
    bool with_cover;
    int count;
    const glyph_cell_samples *before = nullptr;
    const glyph_cell_samples *glyph[LANES] = {};

    cell_drawer(const cell_context &cell, const pixel_box &box, int step, const int *candidates,
                int count, double shift)
        : with_cover(cell.mode != 0), count(count)
    {
        if (cell.previous >= 0)
            before =
                &cell_glyph_samples(cell, box, step, cell.previous, cell.previous_offset, shift);
        for (int c = 0; c < count; ++c)
            if (candidates[c] != BLANK)
                glyph[c] = &cell_glyph_samples(cell, box, step, candidates[c], 0, shift);
    }

    void at(int, int, size_t n, double *ink, double *cover) const
    {
        double ink_before = 0, cover_before = 0;
        if (before) {
            ink_before = before->ink[n];
            cover_before = with_cover ? before->cover[n] : 0.0;
        }
        for (int c = 0; c < count; ++c) {
            ink[c] = ink_before;
            cover[c] = cover_before;
            if (!glyph[c])
                continue;
            ink[c] += glyph[c]->ink[n];
            if (with_cover)
                cover[c] = std::max(cover[c], static_cast<double>(glyph[c]->cover[n]));
        }
    }
};

// The same drawings sampled where they are needed, for a cell not seen before: a line that
// moves or is refined meets each placement once, and keeping it would cost more than it saves.
// The expressions are those of the kept samples (cell_samples.cpp), so the values are the same.
struct sampling_drawer {
    const cell_context &cell;
    const int *candidates;
    int count;
    double shift;

    void at(int x, int y, size_t, double *ink, double *cover) const
    {
        const bool with_cover = cell.mode != 0;
        const double v = (y + 0.5 - cell.p.y) / cell.p.scale_y - 0.5 - cell.line_v;
        const double u = (x + 0.5 - cell.p.x - shift) / cell.p.scale_x - 0.5 - cell.pen_u;
        const double reach_u = footprint_x(cell.p);
        const double reach_v = footprint_y(cell.p);
        double ink_before = 0, cover_before = 0;
        if (cell.previous >= 0) {
            const text_template &before = cell.set.glyphs[cell.mode][cell.previous];
            const double at = cell.previous_offset != 0 ? u + cell.previous_offset : u;
            ink_before = sample_over(before.ink, at, v, reach_u, reach_v);
            cover_before = with_cover ? sample_over(before.cover, at, v, reach_u, reach_v) : 0.0;
        }
        for (int c = 0; c < count; ++c) {
            ink[c] = ink_before;
            cover[c] = cover_before;
            if (candidates[c] == BLANK)
                continue;
            const text_template &glyph = cell.set.glyphs[cell.mode][candidates[c]];
            ink[c] += sample_over(glyph.ink, u, v, reach_u, reach_v);
            if (with_cover)
                cover[c] =
                    std::max(cover[c],
                             static_cast<double>(sample_over(glyph.cover, u, v, reach_u, reach_v)));
        }
    }
};

// The sums of a cell made in one pass over the drawings and the picture together.
template <typename Drawer>
void walk_sums(const cell_context &cell, const pixel_box &box, int step, const Drawer &drawer,
               int count, bool cover_shows, cell_sums &out)
{
    double ink[LANES], cover[LANES];
    double block_ink[LANES] = {}, block_cover[LANES] = {};
    int block_pixels = 0;
    bool block_bare = true;
    double block_x = 0, block_y = 0;
    size_t n = 0;
    walk_blocks(
        cell.frame, cell.planes, box, step,
        [&](int x, int y, double value, double &, double &) {
            drawer.at(x, y, n++, ink, cover);
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            out.luma_frame.add(&value, 1, cx, cy);
            double drawn = 0;
            for (int c = 0; c < count; ++c)
                drawn = std::max(drawn, cover_shows ? cover[c] : ink[c]);
            if (drawn < BARE) {
                out.bare_luma += value;
                ++out.bare_pixels;
            } else {
                block_bare = false;
            }
            for (int c = 0; c < count; ++c) {
                out.luma[c].add(ink[c], cover[c], &value, 1, cx, cy);
                block_ink[c] += ink[c];
                block_cover[c] += cover[c];
            }
            ++block_pixels;
            return true;
        },
        [&](const double *values, double, double) {
            if (block_bare) {
                out.bare_chroma[0] += values[0];
                out.bare_chroma[1] += values[1];
                ++out.bare_blocks;
            }
            block_bare = true;
            out.chroma_frame.add(values, 2, block_x, block_y);
            for (int c = 0; c < count; ++c) {
                out.chroma[c].add(block_ink[c] / block_pixels, block_cover[c] / block_pixels,
                                  values, 2, block_x, block_y);
                block_ink[c] = block_cover[c] = 0;
            }
            block_pixels = 0;
        });
}

// Which pixels and blocks are bare of every candidate's ink (BARE_INK) and cover (BARE_COVER).
constexpr unsigned char BARE_INK = 1;
constexpr unsigned char BARE_COVER = 2;

// A cell's candidates drawn at every walked pixel and averaged over every chroma block (LANES
// to a pixel or block, unused lanes 0), where they leave the cell bare, and the sums of the
// drawings and of the pixels' positions alone.
struct prepared_cell {
    int lanes = LANES;
    std::vector<double> ink, cover;
    std::vector<double> block_ink, block_cover;
    std::vector<unsigned char> bare, block_bare;
    candidate_sums luma[LANES], chroma[LANES];
    group_sums luma_positions, chroma_positions;
};

// The difference sums of two drawings.
struct pair_sums {
    candidate_sums luma, chroma;
    group_sums luma_count, chroma_count;
};

struct kept_sums {
    std::unordered_map<sums_key, prepared_cell, key_hash> cells;
    std::unordered_map<sums_key, pair_sums, key_hash> pairs;
    // Cells met once, whose drawings are kept when they are met again.
    std::unordered_set<sums_key, key_hash> seen;
    size_t doubles = 0;
};

kept_sums &kept()
{
    thread_local kept_sums sums;
    return sums;
}

void prepare(prepared_cell &out, const cell_context &cell, const pixel_box &box, int step,
             const int *candidates, int count, double shift)
{
    const cell_drawer drawer(cell, box, step, candidates, count, shift);
    out.lanes = count <= NARROW_LANES ? NARROW_LANES : LANES;
    const int lanes = out.lanes;
    const double none[2] = {0, 0};
    double ink[LANES] = {}, cover[LANES] = {};
    double block_ink[LANES] = {}, block_cover[LANES] = {};
    int block_pixels = 0;
    // As the per-frame pass tells a block bare: none of its pixels since the block before drawn.
    unsigned char block_bare = BARE_INK | BARE_COVER;
    double block_x = 0, block_y = 0;
    size_t n = 0;
    walk_blocks(
        cell.frame, cell.planes, box, step,
        [&](int x, int y, double, double &, double &) {
            drawer.at(x, y, n++, ink, cover);
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            double drawn_ink = 0, drawn_cover = 0;
            for (int c = 0; c < count; ++c) {
                drawn_ink = std::max(drawn_ink, ink[c]);
                drawn_cover = std::max(drawn_cover, cover[c]);
            }
            const unsigned char bare =
                (drawn_ink < BARE ? BARE_INK : 0) | (drawn_cover < BARE ? BARE_COVER : 0);
            out.bare.push_back(bare);
            out.luma_positions.add(none, 0, cx, cy);
            block_bare &= bare;
            for (int c = 0; c < count; ++c) {
                out.luma[c].add(ink[c], cover[c], none, 0, cx, cy);
                block_ink[c] += ink[c];
                block_cover[c] += cover[c];
            }
            out.ink.insert(out.ink.end(), ink, ink + lanes);
            out.cover.insert(out.cover.end(), cover, cover + lanes);
            ++block_pixels;
            return true;
        },
        [&](const double *, double, double) {
            out.block_bare.push_back(block_bare);
            out.chroma_positions.add(none, 0, block_x, block_y);
            block_bare = BARE_INK | BARE_COVER;
            double average_ink[LANES] = {}, average_cover[LANES] = {};
            for (int c = 0; c < count; ++c) {
                average_ink[c] = block_ink[c] / block_pixels;
                average_cover[c] = block_cover[c] / block_pixels;
                out.chroma[c].add(average_ink[c], average_cover[c], none, 0, block_x, block_y);
                block_ink[c] = block_cover[c] = 0;
            }
            out.block_ink.insert(out.block_ink.end(), average_ink, average_ink + lanes);
            out.block_cover.insert(out.block_cover.end(), average_cover, average_cover + lanes);
            block_pixels = 0;
        });
}

// The kept drawings of a cell seen before, prepared now on its second sight; none for a cell
// seen for the first time, or whose drawings cannot be told apart.
const prepared_cell *prepared(const cell_context &cell, const pixel_box &box, int step,
                              const int *candidates, int count, double shift)
{
    if (!nameable(cell, candidates, count))
        return nullptr;
    sums_key key = make_key(cell, box, step);
    key.count = count;
    for (int c = 0; c < count; ++c)
        key.drawn[c] = drawn_id(cell, candidates[c]);
    key.shift[0] = shift;
    kept_sums &sums = kept();
    const auto found = sums.cells.find(key);
    if (found != sums.cells.end())
        return &found->second;
    if (sums.seen.insert(key).second)
        return nullptr;
    prepared_cell &made = sums.cells[key];
    prepare(made, cell, box, step, candidates, count, shift);
    sums.doubles += made.ink.size() + made.cover.size() + made.block_ink.size() +
                    made.block_cover.size() + (made.bare.size() + made.block_bare.size()) / 8;
    return &made;
}

// Sampled where needed (see sampling_drawer): a pair is kept as its few sums alone.
pair_sums make_pair_sums(const cell_context &cell, const pixel_box &box, int step, int first,
                         double first_shift, int second, double second_shift)
{
    const sampling_drawer one{cell, &first, 1, first_shift};
    const sampling_drawer other{cell, &second, 1, second_shift};
    pair_sums out;
    double block_ink = 0, block_cover = 0;
    int block_pixels = 0;
    double block_x = 0, block_y = 0;
    const double none[2] = {0, 0};
    size_t n = 0;
    walk_blocks(
        cell.frame, cell.planes, box, step,
        [&](int x, int y, double, double &, double &) {
            double i1, o1, i2, o2;
            one.at(x, y, n, &i1, &o1);
            other.at(x, y, n++, &i2, &o2);
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            out.luma.add(i1 - i2, o1 - o2, none, 1, cx, cy);
            out.luma_count.add(none, 1, cx, cy);
            block_ink += i1 - i2;
            block_cover += o1 - o2;
            ++block_pixels;
            return true;
        },
        [&](const double *, double, double) {
            out.chroma.add(block_ink / block_pixels, block_cover / block_pixels, none, 2, block_x,
                           block_y);
            out.chroma_count.add(none, 2, block_x, block_y);
            block_ink = block_cover = 0;
            block_pixels = 0;
        });
    return out;
}

// The picture's terms of a prepared cell's sums, Lanes candidates at a time: each lane's
// products gather in the order of the walk.
template <int Lanes>
void picture_sums(const cell_context &cell, const pixel_box &box, int step,
                  const prepared_cell &drawn, int count, bool cover_shows, cell_sums &out)
{
    const unsigned char bare_bit = cover_shows ? BARE_COVER : BARE_INK;
    const unsigned char *bare = drawn.bare.data();
    const unsigned char *block_bare = drawn.block_bare.data();
    double block_x = 0, block_y = 0;
    double luma_fi[Lanes] = {}, luma_fo[Lanes] = {};
    double chroma_fi[2][Lanes] = {}, chroma_fo[2][Lanes] = {};
    const double *ink = drawn.ink.data();
    const double *cover = drawn.cover.data();
    const double *block_ink = drawn.block_ink.data();
    const double *block_cover = drawn.block_cover.data();
    out = cell_sums{};
    out.luma_frame = drawn.luma_positions;
    out.chroma_frame = drawn.chroma_positions;
    walk_blocks(
        cell.frame, cell.planes, box, step,
        [&](int x, int y, double value, double &, double &) {
            const double cx = x - box.x0, cy = y - box.y0;
            block_x = cx;
            block_y = cy;
            out.luma_frame.add_values(&value, 1, cx, cy);
            if (*bare++ & bare_bit) {
                out.bare_luma += value;
                ++out.bare_pixels;
            }
            for (int c = 0; c < Lanes; ++c) {
                luma_fi[c] += value * ink[c];
                luma_fo[c] += value * cover[c];
            }
            ink += Lanes;
            cover += Lanes;
            return true;
        },
        [&](const double *values, double, double) {
            if (*block_bare++ & bare_bit) {
                out.bare_chroma[0] += values[0];
                out.bare_chroma[1] += values[1];
                ++out.bare_blocks;
            }
            out.chroma_frame.add_values(values, 2, block_x, block_y);
            for (int k = 0; k < 2; ++k) {
                for (int c = 0; c < Lanes; ++c) {
                    chroma_fi[k][c] += values[k] * block_ink[c];
                    chroma_fo[k][c] += values[k] * block_cover[c];
                }
            }
            block_ink += Lanes;
            block_cover += Lanes;
        });
    for (int c = 0; c < count; ++c) {
        out.luma[c] = drawn.luma[c];
        out.luma[c].sfi[0] = luma_fi[c];
        out.luma[c].sfo[0] = luma_fo[c];
        out.chroma[c] = drawn.chroma[c];
        for (int k = 0; k < 2; ++k) {
            out.chroma[c].sfi[k] = chroma_fi[k][c];
            out.chroma[c].sfo[k] = chroma_fo[k][c];
        }
    }
}

} // namespace

void candidate_cell_sums(const cell_context &cell, const pixel_box &box, int step,
                         const int *candidates, int count, double shift, bool cover_shows,
                         cell_sums &out)
{
    const prepared_cell *drawn = prepared(cell, box, step, candidates, count, shift);
    if (!drawn) {
        out = cell_sums{};
        walk_sums(cell, box, step, sampling_drawer{cell, candidates, count, shift}, count,
                  cover_shows, out);
    } else if (drawn->lanes == NARROW_LANES) {
        picture_sums<NARROW_LANES>(cell, box, step, *drawn, count, cover_shows, out);
    } else {
        picture_sums<LANES>(cell, box, step, *drawn, count, cover_shows, out);
    }
}

void pair_cell_sums(const cell_context &cell, const pixel_box &box, int step, int first,
                    double first_shift, int second, double second_shift, cell_sums &out)
{
    sums_key key = make_key(cell, box, step);
    key.count = 2;
    key.drawn[0] = drawn_id(cell, first);
    key.drawn[1] = drawn_id(cell, second);
    key.shift[0] = first_shift;
    key.shift[1] = second_shift;
    kept_sums &sums = kept();
    const int both[2] = {first, second};
    if (!nameable(cell, both, 2)) {
        const pair_sums made =
            make_pair_sums(cell, box, step, first, first_shift, second, second_shift);
        out.luma[0] = made.luma;
        out.chroma[0] = made.chroma;
        out.luma_frame = made.luma_count;
        out.chroma_frame = made.chroma_count;
        return;
    }
    auto found = sums.pairs.find(key);
    if (found == sums.pairs.end())
        found = sums.pairs
                    .emplace(key, make_pair_sums(cell, box, step, first, first_shift, second,
                                                 second_shift))
                    .first;
    out.luma[0] = found->second.luma;
    out.chroma[0] = found->second.chroma;
    out.luma_frame = found->second.luma_count;
    out.chroma_frame = found->second.chroma_count;
}

void trim_cell_sums()
{
    kept_sums &sums = kept();
    if (sums.doubles <= KEPT_DOUBLES && sums.pairs.size() <= KEPT_SEEN &&
        sums.seen.size() <= KEPT_SEEN)
        return;
    sums.cells.clear();
    sums.pairs.clear();
    sums.seen.clear();
    sums.doubles = 0;
}
