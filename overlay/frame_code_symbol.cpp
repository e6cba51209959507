// The frame code's QR symbol: version 2 (25 x 25 modules), error correction level Q, numeric
// mode, one fixed mask. Written here rather than taken from a general encoder because the payload
// never changes its shape: the function patterns, the format information and the fixed mask are
// laid out once as one bitmap of rows, and a frame's symbol is its 22 data codewords, 22
// Reed-Solomon codewords (a table of each factor's multiple of the generator) and each codeword
// bit flipped into that bitmap at its precomputed module, a few hundred nanoseconds where a
// general encoder (which also scores all eight masks) spends some fifty microseconds.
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

// Each factor's multiple of the generator's coefficients after the leading 1, padded to three
// 64-bit words, so that the division subtracts one row per data codeword in three XORs.
constexpr size_t PRODUCT_WORDS = 3;
constexpr size_t PRODUCT_BYTES = PRODUCT_WORDS * 8;
static_assert(PRODUCT_BYTES >= EC_CODEWORDS, "a product row holds every coefficient");

struct generator_products {
    uint8_t rows[256][PRODUCT_BYTES];
};

constexpr generator_products make_generator_products()
{
    generator_products products{};
    for (int factor = 0; factor < 256; ++factor)
        for (size_t j = 0; j < EC_CODEWORDS; ++j)
            products.rows[factor][j] = multiply(static_cast<uint8_t>(factor), GENERATOR[j + 1]);
    return products;
}

constexpr generator_products PRODUCTS = make_generator_products();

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
    // The symbol of the fixed mask with every codeword bit light, one row per word (bit c is
    // column c, 1 for dark): the function patterns, the format information, and the mask over
    // every data module, the remainder bits after the last codeword included. A codeword's dark
    // bit flips its module.
    uint32_t fixed_rows[SIDE];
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

    uint8_t fixed[SIDE * SIDE];
    std::memcpy(fixed, layout.base, sizeof(fixed));
    for (size_t i = 0; i < layout.order_length; ++i) {
        const position at = layout.order[i];
        fixed[at.row * SIDE + at.column] = masked(FRAME_CODE_MASK, at.row, at.column) ? 1 : 0;
    }
    write_format_information(fixed, FRAME_CODE_MASK);
    for (int row = 0; row < SIDE; ++row)
        for (int column = 0; column < SIDE; ++column)
            layout.fixed_rows[row] |= static_cast<uint32_t>(fixed[row * SIDE + column]) << column;
    return layout;
}

const symbol_layout &layout_of_symbol()
{
    static const symbol_layout layout = make_layout();
    return layout;
}

// Bits appended most significant first and written out a whole byte at a time.
struct byte_packer {
    uint8_t *bytes;
    size_t count;
    uint32_t pending;
    int pending_bits;

    void append(uint32_t value, int bits)
    {
        // Only the low pending_bits + 8 bits are read; what was shifted out above them is spent.
        pending = (pending << bits) | value;
        pending_bits += bits;
        while (pending_bits >= 8) {
            pending_bits -= 8;
            bytes[count++] = static_cast<uint8_t>(pending >> pending_bits);
        }
    }

    size_t bit_count() const
    {
        return count * 8 + static_cast<size_t>(pending_bits);
    }
};

// Numeric mode: its indicator, the digit count, then three digits per 10 bits (a last group of
// two or one in 7 or 4), the terminator and the pad codewords.
bool write_data_codewords(const char *payload, uint8_t *codewords)
{
    const size_t length = std::strlen(payload);
    if (length > NUMERIC_CAPACITY)
        return false;
    byte_packer packer{codewords, 0, 0, 0};
    packer.append(0x1, 4);
    packer.append(static_cast<uint32_t>(length), 10);
    for (size_t i = 0; i < length; i += 3) {
        uint32_t group = 0;
        size_t digits = 0;
        for (; digits < 3 && i + digits < length; ++digits) {
            const char digit = payload[i + digits];
            if (digit < '0' || digit > '9')
                return false;
            group = group * 10 + static_cast<uint32_t>(digit - '0');
        }
        packer.append(group, static_cast<int>(digits * 3 + 1));
    }
    const size_t capacity = DATA_CODEWORDS * 8;
    packer.append(0, static_cast<int>(std::min<size_t>(4, capacity - packer.bit_count())));
    if (packer.pending_bits > 0)
        packer.append(0, 8 - packer.pending_bits);
    for (uint8_t pad = 0xEC; packer.count < DATA_CODEWORDS; pad ^= 0xEC ^ 0x11)
        packer.append(pad, 8);
    return true;
}

// The remainder of the data times x^EC_CODEWORDS divided by the generator, by long division in
// place: each leading coefficient subtracts its row of products from the coefficients after it.
void write_error_correction(const uint8_t *data, uint8_t *ec)
{
    uint8_t division[DATA_CODEWORDS + PRODUCT_BYTES] = {};
    std::memcpy(division, data, DATA_CODEWORDS);
    for (size_t i = 0; i < DATA_CODEWORDS; ++i) {
        const uint8_t *row = PRODUCTS.rows[division[i]];
        uint8_t *rest = division + i + 1;
        for (size_t w = 0; w < PRODUCT_WORDS; ++w) {
            uint64_t value;
            uint64_t product;
            std::memcpy(&value, rest + 8 * w, sizeof(value));
            std::memcpy(&product, row + 8 * w, sizeof(product));
            value ^= product;
            std::memcpy(rest + 8 * w, &value, sizeof(value));
        }
    }
    std::memcpy(ec, division + DATA_CODEWORDS, EC_CODEWORDS);
}

bool write_codewords(const char *payload, uint8_t *codewords)
{
    if (!write_data_codewords(payload, codewords))
        return false;
    write_error_correction(codewords, codewords + DATA_CODEWORDS);
    return true;
}

} // namespace

bool encode_frame_code_rows(const char *payload, uint32_t *rows)
{
    uint8_t codewords[CODEWORDS];
    if (!payload || !write_codewords(payload, codewords))
        return false;
    const symbol_layout &layout = layout_of_symbol();
    std::memcpy(rows, layout.fixed_rows, sizeof(layout.fixed_rows));
    const position *at = layout.order;
    for (size_t i = 0; i < CODEWORDS; ++i) {
        const uint32_t value = codewords[i];
        for (int bit = 7; bit >= 0; --bit, ++at)
            rows[at->row] ^= ((value >> bit) & 1u) << at->column;
    }
    return true;
}

bool encode_frame_code_with_mask(const char *payload, int mask, uint8_t *modules)
{
    if (!payload || mask < 0 || mask > 7)
        return false;
    if (mask == FRAME_CODE_MASK) {
        uint32_t rows[SIDE];
        if (!encode_frame_code_rows(payload, rows))
            return false;
        for (int row = 0; row < SIDE; ++row)
            for (int column = 0; column < SIDE; ++column)
                modules[row * SIDE + column] = static_cast<uint8_t>((rows[row] >> column) & 1u);
        return true;
    }

    uint8_t codewords[CODEWORDS];
    if (!write_codewords(payload, codewords))
        return false;
    const symbol_layout &layout = layout_of_symbol();
    std::memcpy(modules, layout.base, sizeof(layout.base));
    // The bits after the last codeword (the remainder bits) stay light before masking.
    for (size_t i = 0; i < layout.order_length; ++i) {
        const position at = layout.order[i];
        const uint8_t dark =
            i < CODEWORDS * 8 ? static_cast<uint8_t>((codewords[i >> 3] >> (7 - (i & 7))) & 1u) : 0;
        modules[at.row * SIDE + at.column] =
            static_cast<uint8_t>(dark ^ (masked(mask, at.row, at.column) ? 1 : 0));
    }
    write_format_information(modules, mask);
    return true;
}

bool encode_frame_code(const char *payload, uint8_t *modules)
{
    return encode_frame_code_with_mask(payload, FRAME_CODE_MASK, modules);
}
