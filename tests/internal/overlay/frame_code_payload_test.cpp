// The frame code's payload and symbol: the fields written and read back with their check, the
// milliseconds of the frame time, and the symbol held module for module against libqrencode's.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "overlay/frame_code.h"

#ifdef KELVANE_TEST_QRENCODE
#include <qrencode.h>
#endif

namespace
{

// Writes frame numbers, run ids and millisecond times into the decimal payload, reads them back,
// and checks the symbol encoder and the conversion of frame times to milliseconds. The rows of
// PAYLOAD_CASES feed each parameterized test here, so a new row is also compared with libqrencode
// where that comparison is built in.
struct payload_case {
    const char *name;
    int64_t frame_number;
    int64_t run_id;
    int64_t frame_time_ms;
};

void PrintTo(const payload_case &row, std::ostream *out)
{
    *out << row.name;
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. The last two rows hold the largest 32-bit signed frame number and times of thirteen
// nines.
const payload_case PAYLOAD_CASES[] = {
    {"first_frame", 1, 1798848000123, 1798848000123},
    {"zero_fields", 0, 0, 0},
    {"largest_frame_number", 2147483647, 1798848000123, 1798919582456},
    {"widest_times", 42, 9999999999999, 9999999999999},
};

class frame_code_payload : public ::testing::TestWithParam<payload_case>
{
};

TEST_P(frame_code_payload, reads_back_its_fields_and_refuses_any_changed_digit)
{
    const payload_case &c = GetParam();
    // One more than the payload length, for the terminating zero that strlen relies on.
    char text[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(text, c.frame_number, c.run_id, c.frame_time_ms);
    ASSERT_EQ(std::strlen(text), FRAME_CODE_PAYLOAD_LENGTH);

    frame_code_reading reading{};
    ASSERT_TRUE(parse_frame_code_payload(text, FRAME_CODE_PAYLOAD_LENGTH, &reading));
    EXPECT_EQ(reading.frame_number, c.frame_number);
    EXPECT_EQ(reading.run_id, c.run_id);
    EXPECT_EQ(reading.frame_time_ms, c.frame_time_ms);

    // Every single-digit error, in any field or in the check itself, is refused.
    for (size_t i = 0; i < FRAME_CODE_PAYLOAD_LENGTH; ++i)
        for (char digit = '0'; digit <= '9'; ++digit) {
            // Putting the same digit back gives the original payload, which parses.
            if (digit == text[i])
                continue;
            std::string changed(text);
            changed[i] = digit;
            EXPECT_FALSE(parse_frame_code_payload(changed.c_str(), changed.size(), &reading))
                << changed;
        }
    // The text still holds its last digit; the shorter length alone must make it refused.
    EXPECT_FALSE(parse_frame_code_payload(text, FRAME_CODE_PAYLOAD_LENGTH - 1, &reading));
}

INSTANTIATE_TEST_SUITE_P(fields, frame_code_payload, ::testing::ValuesIn(PAYLOAD_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(frame_code_time, milliseconds_undo_the_division_that_made_frame_time)
{
    EXPECT_EQ(frame_time_milliseconds(1798848000.123), 1798848000123);
    // The quotient has no exact double, so multiplying it by 1000 can land just below the whole
    // number; cutting off the fraction could then lose a millisecond.
    EXPECT_EQ(frame_time_milliseconds(1798848000123 / 1000.0), 1798848000123);
    EXPECT_EQ(frame_time_milliseconds(-1.0), 0);
    EXPECT_EQ(frame_time_milliseconds(0.0), 0);
}

#ifdef KELVANE_TEST_QRENCODE
// libqrencode, a general encoder, chooses its own mask: the symbol must equal the one of the
// same mask module for module, function patterns, codewords and format information alike.
TEST_P(frame_code_payload, symbol_equals_libqrencodes_of_the_same_mask)
{
    const payload_case &c = GetParam();
    char text[FRAME_CODE_PAYLOAD_LENGTH + 1];
    write_frame_code_payload(text, c.frame_number, c.run_id, c.frame_time_ms);
    // QR_MODE_8 is only a hint for characters outside the alphanumeric set: libqrencode still
    // packs digits in numeric mode.
    QRcode *reference =
        QRcode_encodeString(text, FRAME_CODE_QR_VERSION, QR_ECLEVEL_Q, QR_MODE_8, 1);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(reference->width, static_cast<int>(FRAME_CODE_MODULES));
    std::vector<uint8_t> expected(FRAME_CODE_MODULES * FRAME_CODE_MODULES);
    // Bit 0 is the module's color; the higher bits only tell libqrencode's kind of module.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = reference->data[i] & 1u;
    QRcode_free(reference);

    // The mask libqrencode chose is not read, so all eight are tried. None equal means the symbols
    // differ; more than one would mean that masks make no difference.
    int equal_masks = 0;
    for (int mask = 0; mask < 8; ++mask) {
        std::vector<uint8_t> modules(expected.size());
        ASSERT_TRUE(encode_frame_code_with_mask(text, mask, modules.data()));
        equal_masks += modules == expected ? 1 : 0;
    }
    EXPECT_EQ(equal_masks, 1);
}
#endif

TEST(frame_code_symbol, refuses_what_numeric_mode_at_this_size_cannot_hold)
{
    uint8_t modules[FRAME_CODE_MODULES * FRAME_CODE_MODULES];
    // Numeric mode packs three digits into 10 bits: 48 digits take 160 bits, and a 49th adds 4
    // more, which no longer fit.
    EXPECT_TRUE(encode_frame_code(std::string(48, '7').c_str(), modules));
    EXPECT_FALSE(encode_frame_code(std::string(49, '7').c_str(), modules));
    EXPECT_FALSE(encode_frame_code("12a4", modules));
    // Masks run from 0 to 7.
    EXPECT_FALSE(encode_frame_code_with_mask("1234", 8, modules));
}

} // namespace
