// The frame code's QR symbol: version 2 (25 x 25 modules), error correction level Q, numeric
// mode, one fixed mask. Written here rather than taken from a general encoder because the payload
// never changes its shape: the function patterns and the order the data modules are filled in are
// laid out once, and a frame's symbol is its 22 data codewords, 22 Reed-Solomon codewords and a
// walk along that order, about a microsecond where a general encoder (which also scores all eight
// masks) spends some fifty on every tick.
#include "overlay/frame_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int SIDE = static_cast<int>(FRAME_CODE_MODULES);
constexpr size_t DATA_CODEWORDS = 22;
constexpr size_t EC_CODEWORDS = 22;
constexpr size_t CODEWORDS = DATA_CODEWORDS + EC_CODEWORDS;
// Level Q's two bits in the format information.
constexpr int FORMAT_LEVEL_Q = 3;
constexpr int ALIGNMENT_CENTRE = 18;
// The digits of the largest payload numeric mode fits into version 2 at level Q.
constexpr size_t NUMERIC_CAPACITY = 48;

struct galois_field {
    uint8_t exponent[512];
    uint8_t logarithm[256];
};

constexpr galois_field make_galois_field()
{
    galois_field field{};
    int value = 1;
    for (int i = 0; i < 255; ++i) {
        field.exponent[i] = static_cast<uint8_t>(value);
        field.logarithm[value] = static_cast<uint8_t>(i);
        value <<= 1;
        if (value & 0x100)
            value ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i)
        field.exponent[i] = field.exponent[i - 255];
    return field;
}

constexpr galois_field FIELD = make_galois_field();

constexpr uint8_t multiply(uint8_t a, uint8_t b)
{
    return (a == 0 || b == 0) ? 0 : FIELD.exponent[FIELD.logarithm[a] + FIELD.logarithm[b]];
}

// The generator polynomial of degree EC_CODEWORDS, highest power first (its leading 1 included).
constexpr std::array<uint8_t, EC_CODEWORDS + 1> make_generator()
{
    std::array<uint8_t, EC_CODEWORDS + 1> polynomial{};
    polynomial[0] = 1;
    for (size_t root = 0; root < EC_CODEWORDS; ++root) {
        const uint8_t factor = FIELD.exponent[root];
        for (size_t j = root + 1; j > 0; --j)
            polynomial[j] =
                static_cast<uint8_t>(polynomial[j] ^ multiply(polynomial[j - 1], factor));
    }
    return polynomial;
}

constexpr std::array<uint8_t, EC_CODEWORDS + 1> GENERATOR = make_generator();

// The generator's coefficients after the leading 1 as logarithms (none of them is 0), so that
// each data codeword costs one logarithm and a table look-up per coefficient.
constexpr std::array<uint8_t, EC_CODEWORDS> make_generator_logarithms()
{
    std::array<uint8_t, EC_CODEWORDS> logarithms{};
    for (size_t j = 0; j < EC_CODEWORDS; ++j)
        logarithms[j] = FIELD.logarithm[GENERATOR[j + 1]];
    return logarithms;
}

constexpr std::array<uint8_t, EC_CODEWORDS> GENERATOR_LOGARITHMS = make_generator_logarithms();

struct position {
    uint8_t row;
    uint8_t column;
};

// What every symbol shares: the function patterns and the data modules in filling order.
struct symbol_layout {
    uint8_t base[SIDE * SIDE];
    bool function[SIDE * SIDE];
    position order[SIDE * SIDE];
    size_t order_length;
    // The fixed mask at each data module, in filling order.
    uint8_t fixed_mask[SIDE * SIDE];
};

bool masked(int mask, int row, int column)
{
    switch (mask) {
    case 0:
        return (row + column) % 2 == 0;
    case 1:
        return row % 2 == 0;
    case 2:
        return column % 3 == 0;
    case 3:
        return (row + column) % 3 == 0;
    case 4:
        return (row / 2 + column / 3) % 2 == 0;
    case 5:
        return row * column % 2 + row * column % 3 == 0;
    case 6:
        return (row * column % 2 + row * column % 3) % 2 == 0;
    default:
        return ((row + column) % 2 + row * column % 3) % 2 == 0;
    }
}

void set_function(symbol_layout &layout, int row, int column, bool dark)
{
    layout.base[row * SIDE + column] = dark ? 1 : 0;
    layout.function[row * SIDE + column] = true;
}

void place_finder(symbol_layout &layout, int top, int left)
{
    // The 7 x 7 pattern and its light separator, clipped at the symbol's edge.
    for (int dr = -1; dr <= 7; ++dr)
        for (int dc = -1; dc <= 7; ++dc) {
            const int row = top + dr;
            const int column = left + dc;
            if (row < 0 || row >= SIDE || column < 0 || column >= SIDE)
                continue;
            const int ring = std::max(std::abs(dr - 3), std::abs(dc - 3));
            set_function(layout, row, column, ring != 2 && ring != 4);
        }
}

symbol_layout make_layout()
{
    symbol_layout layout{};
    for (int i = 0; i < SIDE; ++i) {
        set_function(layout, 6, i, i % 2 == 0);
        set_function(layout, i, 6, i % 2 == 0);
    }
    place_finder(layout, 0, 0);
    place_finder(layout, 0, SIDE - 7);
    place_finder(layout, SIDE - 7, 0);
    for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc)
            set_function(layout, ALIGNMENT_CENTRE + dr, ALIGNMENT_CENTRE + dc,
                         std::max(std::abs(dr), std::abs(dc)) != 1);
    // The format information's modules (written per symbol) and the module that is always dark.
    for (int i = 0; i <= 8; ++i) {
        if (i == 6)
            continue; // the timing patterns cross there
        set_function(layout, 8, i, false);
        set_function(layout, i, 8, false);
    }
    for (int i = 0; i < 8; ++i) {
        set_function(layout, 8, SIDE - 1 - i, false);
        set_function(layout, SIDE - 1 - i, 8, false);
    }
    set_function(layout, SIDE - 8, 8, true);

    // Two columns at a time from the right, upward and downward in turn, stepping over the
    // vertical timing pattern.
    for (int right = SIDE - 1; right >= 1; right -= 2) {
        if (right == 6)
            right = 5;
        const bool upward = ((right + 1) & 2) == 0;
        for (int step = 0; step < SIDE; ++step) {
            const int row = upward ? SIDE - 1 - step : step;
            for (int j = 0; j < 2; ++j) {
                const int column = right - j;
                if (!layout.function[row * SIDE + column])
                    layout.order[layout.order_length++] = {static_cast<uint8_t>(row),
                                                           static_cast<uint8_t>(column)};
            }
        }
    }
    for (size_t i = 0; i < layout.order_length; ++i)
        layout.fixed_mask[i] =
            masked(FRAME_CODE_MASK, layout.order[i].row, layout.order[i].column) ? 1 : 0;
    return layout;
}

const symbol_layout &layout_of_symbol()
{
    static const symbol_layout layout = make_layout();
    return layout;
}

struct bit_writer {
    uint8_t *bytes;
    size_t bit_count;

    void append(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if ((value >> i) & 1u)
                bytes[bit_count >> 3] |= static_cast<uint8_t>(0x80u >> (bit_count & 7));
            ++bit_count;
        }
    }
};

// Numeric mode: its indicator, the digit count, then three digits per 10 bits (a last group of
// two or one in 7 or 4), the terminator and the pad codewords.
bool write_data_codewords(const char *payload, uint8_t *codewords)
{
    const size_t length = std::strlen(payload);
    if (length > NUMERIC_CAPACITY)
        return false;
    std::memset(codewords, 0, DATA_CODEWORDS);
    bit_writer writer{codewords, 0};
    writer.append(0x1, 4);
    writer.append(static_cast<uint32_t>(length), 10);
    for (size_t i = 0; i < length; i += 3) {
        uint32_t group = 0;
        size_t digits = 0;
        for (; digits < 3 && i + digits < length; ++digits) {
            const char digit = payload[i + digits];
            if (digit < '0' || digit > '9')
                return false;
            group = group * 10 + static_cast<uint32_t>(digit - '0');
        }
        writer.append(group, static_cast<int>(digits * 3 + 1));
    }
    const size_t capacity = DATA_CODEWORDS * 8;
    writer.bit_count += std::min<size_t>(4, capacity - writer.bit_count);
    writer.bit_count = (writer.bit_count + 7) / 8 * 8;
    for (uint8_t pad = 0xEC; writer.bit_count < capacity; pad ^= 0xEC ^ 0x11)
        writer.append(pad, 8);
    return true;
}

void write_error_correction(const uint8_t *data, uint8_t *ec)
{
    std::memset(ec, 0, EC_CODEWORDS);
    for (size_t i = 0; i < DATA_CODEWORDS; ++i) {
        const uint8_t factor = data[i] ^ ec[0];
        std::memmove(ec, ec + 1, EC_CODEWORDS - 1);
        ec[EC_CODEWORDS - 1] = 0;
        if (factor == 0)
            continue;
        const int factor_logarithm = FIELD.logarithm[factor];
        for (size_t j = 0; j < EC_CODEWORDS; ++j)
            ec[j] ^= FIELD.exponent[GENERATOR_LOGARITHMS[j] + factor_logarithm];
    }
}

void write_format_information(uint8_t *modules, int mask)
{
    const int data = FORMAT_LEVEL_Q << 3 | mask;
    int remainder = data;
    for (int i = 0; i < 10; ++i)
        remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    const int bits = (data << 10 | remainder) ^ 0x5412;
    auto bit = [bits](int i) { return static_cast<uint8_t>((bits >> i) & 1); };
    auto at = [modules](int row, int column) -> uint8_t & { return modules[row * SIDE + column]; };
    for (int i = 0; i <= 5; ++i)
        at(i, 8) = bit(i);
    at(7, 8) = bit(6);
    at(8, 8) = bit(7);
    at(8, 7) = bit(8);
    for (int i = 9; i < 15; ++i)
        at(8, 14 - i) = bit(i);
    for (int i = 0; i < 8; ++i)
        at(8, SIDE - 1 - i) = bit(i);
    for (int i = 8; i < 15; ++i)
        at(SIDE - 15 + i, 8) = bit(i);
}

} // namespace

bool encode_frame_code_with_mask(const char *payload, int mask, uint8_t *modules)
{
    if (!payload || mask < 0 || mask > 7)
        return false;
    uint8_t codewords[CODEWORDS];
    if (!write_data_codewords(payload, codewords))
        return false;
    write_error_correction(codewords, codewords + DATA_CODEWORDS);

    const symbol_layout &layout = layout_of_symbol();
    std::memcpy(modules, layout.base, sizeof(layout.base));
    // The bits after the last codeword (the remainder bits) stay light before masking.
    const bool fixed = mask == FRAME_CODE_MASK;
    for (size_t i = 0; i < layout.order_length; ++i) {
        const position at = layout.order[i];
        const uint8_t dark =
            i < CODEWORDS * 8 ? static_cast<uint8_t>((codewords[i >> 3] >> (7 - (i & 7))) & 1u) : 0;
        const uint8_t flip =
            fixed ? layout.fixed_mask[i] : (masked(mask, at.row, at.column) ? 1 : 0);
        modules[at.row * SIDE + at.column] = dark ^ flip;
    }
    write_format_information(modules, mask);
    return true;
}

bool encode_frame_code(const char *payload, uint8_t *modules)
{
    return encode_frame_code_with_mask(payload, FRAME_CODE_MASK, modules);
}
