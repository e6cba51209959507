// The type every setting should have, its default for a value of another type, and the log lines
// that name what was found.
#include "module/setting_types.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

enum class expected_type { text, integer, boolean };

// The row's type decides which default counts: text rows use the text member, integer rows the
// integer member, and boolean rows neither, since their fallback is false in both
// read_bool_setting and used_text.
struct setting_row {
    const char *key;
    expected_type type;
    // What a value of the wrong type is read as: the defaults creation writes, "Recorded" for the
    // count choice and off for the boxes without a default.
    const char *text;
    // Wider than 32 bits so that the default colour 0xFFFFFFFF stays the positive 4294967295 and
    // does not turn into -1.
    long long integer;
};

// A row's position is also its slot in setting_reports::wrong_type. The table must fill all
// CHECKED_SETTING_COUNT rows: one left out would have a null key, which row_of passes to strcmp.
constexpr setting_row SETTING_ROWS[CHECKED_SETTING_COUNT] = {
    {"cntlist", expected_type::text, "Recorded", 0},
    {"autostart", expected_type::boolean, nullptr, 0},
    {"name", expected_type::text, "OBS", 0},
    {"id", expected_type::text, "ID1", 0},
    {"showframe", expected_type::boolean, nullptr, 0},
    {"showts", expected_type::boolean, nullptr, 0},
    {"fontsize", expected_type::integer, nullptr, 30},
    {"color", expected_type::integer, nullptr, 0xFFFFFFFFLL},
    {"outline", expected_type::boolean, nullptr, 0},
    {"shadow", expected_type::boolean, nullptr, 0},
    {"link", expected_type::boolean, nullptr, 0},
    {"events", expected_type::boolean, nullptr, 0},
    {"unreachablestop", expected_type::integer, nullptr, 0},
    {"holdoff", expected_type::integer, nullptr, 0},
    {"showcode", expected_type::boolean, nullptr, 0},
    {"codemodule", expected_type::integer, nullptr, 4},
};

// Real is kept apart from integer and matches no expected type, so a font size of 30.5 is reported
// and replaced by 30, not cut to a whole number.
enum class found_type { absent, text, integer, real, boolean, object, array };

found_type type_of(obs_data_t *settings, const char *key)
{
    // The lookup hands out a reference of its own, so every path past the null check has to reach
    // the release below.
    obs_data_item_t *item = obs_data_item_byname(settings, key);
    if (!item)
        return found_type::absent;
    found_type found = found_type::absent;
    switch (obs_data_item_gettype(item)) {
    case OBS_DATA_STRING:
        found = found_type::text;
        break;
    case OBS_DATA_NUMBER:
        found = obs_data_item_numtype(item) == OBS_DATA_NUM_DOUBLE ? found_type::real
                                                                   : found_type::integer;
        break;
    case OBS_DATA_BOOLEAN:
        found = found_type::boolean;
        break;
    case OBS_DATA_OBJECT:
        found = found_type::object;
        break;
    case OBS_DATA_ARRAY:
        found = found_type::array;
        break;
    // A null value stays absent: it is not reported, and the readers leave it to the host's
    // getter.
    case OBS_DATA_NULL:
        break;
    }
    obs_data_item_release(&item);
    return found;
}

bool has_expected_type(found_type found, expected_type type)
{
    switch (type) {
    case expected_type::text:
        return found == found_type::text;
    case expected_type::integer:
        return found == found_type::integer;
    case expected_type::boolean:
        return found == found_type::boolean;
    }
    return false;
}

const setting_row *row_of(const char *key)
{
    for (const setting_row &row : SETTING_ROWS)
        if (std::strcmp(row.key, key) == 0)
            return &row;
    return nullptr;
}

// The row when the key is there with another type than its own; null when the key is unknown,
// missing or of its type.
const setting_row *wrongly_typed(obs_data_t *settings, const char *key)
{
    const setting_row *row = row_of(key);
    if (!row)
        return nullptr;
    const found_type found = type_of(settings, key);
    return found != found_type::absent && !has_expected_type(found, row->type) ? row : nullptr;
}

// A string as a log line shows it: ASCII only (anything else as '?'), cut off after 100 bytes.
std::string shown_text(const char *text)
{
    constexpr size_t SHOWN_MAX_BYTES = 100;
    std::string shown;
    for (size_t at = 0; text[at]; at++) {
        // Tested before the byte is added: a text of exactly 100 bytes is shown whole, one of 101
        // as its first 100 and the dots.
        if (at == SHOWN_MAX_BYTES)
            return shown + "...";
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        // Works on bytes, not characters, so a two-byte UTF-8 letter becomes two question marks.
        // Line breaks are replaced too, which keeps the report on one line.
        shown += byte < 0x20 || byte >= 0x7F ? '?' : text[at];
    }
    return shown;
}

// The shortest text that reads back as the same double: 1e+300, not the integer a cast makes.
std::string number_text(double value)
{
    char text[40];
    // Fifteen digits show 0.1 as 0.1, while the sum of 0.1 and 0.2 needs 17 to read back the same.
    // Seventeen are enough for any finite double; a NaN never compares equal and leaves the loop
    // with its last text.
    for (int digits = 15; digits <= 17; digits++) {
        std::snprintf(text, sizeof(text), "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

// Expects found to be what type_of gave for this key, because it picks the getter that fits the
// stored value.
std::string found_text(obs_data_t *settings, const char *key, found_type found)
{
    switch (found) {
    case found_type::text:
        return "the string \"" + shown_text(obs_data_get_string(settings, key)) + "\"";
    case found_type::integer:
        return "the integer " + std::to_string(obs_data_get_int(settings, key));
    case found_type::real:
        return "the number " + number_text(obs_data_get_double(settings, key));
    case found_type::boolean:
        return std::string("the boolean ") + (obs_data_get_bool(settings, key) ? "true" : "false");
    case found_type::object:
        return "an object";
    case found_type::array:
        return "an array";
    case found_type::absent:
        break;
    }
    return "nothing";
}

std::string used_text(const setting_row &row)
{
    char text[64];
    switch (row.type) {
    case expected_type::text:
        return "\"" + std::string(row.text) + "\"";
    case expected_type::integer:
        if (std::strcmp(row.key, "color") == 0) {
            // The default colour reads "4294967295 (0xFFFFFFFF)", so it can be compared with
            // either notation.
            std::snprintf(text, sizeof(text), "%lld (0x%08llX)", row.integer, row.integer);
            return text;
        }
        return std::to_string(row.integer);
    case expected_type::boolean:
        return "false";
    }
    return "";
}

const char *type_name(expected_type type)
{
    switch (type) {
    case expected_type::text:
        return "a string";
    case expected_type::integer:
        return "an integer";
    case expected_type::boolean:
        return "a boolean";
    }
    return "";
}

uint64_t fingerprint(const std::string &line)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : line)
        hash = (hash ^ byte) * 1099511628211ull;
    // Zero is kept for a slot with nothing reported, so no line may hash to it.
    return hash ? hash : 1;
}

// Logs the line unless it is the one last logged for this slot.
void report_once(uint64_t &slot, const std::string &line)
{
    const uint64_t print = fingerprint(line);
    if (slot == print)
        return;
    // Only the latest line is remembered: a value going from one wrong form to another and back is
    // logged three times.
    slot = print;
    blog(LOG_WARNING, "%s", line.c_str());
}

} // namespace

// The caller keeps reports between calls; that memory is what stops an unchanged bad setting from
// being logged again each time.
void report_setting_types(setting_reports &reports, obs_data_t *settings)
{
    for (int index = 0; index < CHECKED_SETTING_COUNT; index++) {
        const setting_row &row = SETTING_ROWS[index];
        const found_type found = type_of(settings, row.key);
        if (found == found_type::absent || has_expected_type(found, row.type)) {
            // Clearing the slot lets the same wrong value be logged again if it comes back after a
            // correction.
            reports.wrong_type[index] = 0;
            continue;
        }
        report_once(reports.wrong_type[index],
                    "Kelvane: the setting \"" + std::string(row.key) + "\" holds " +
                        found_text(settings, row.key, found) + ", not " + type_name(row.type) +
                        "; using " + used_text(row));
    }

    // Only the top byte is alpha; the update keeps the low 32 bits of the value given.
    const bool shown =
        read_bool_setting(settings, "showframe") || read_bool_setting(settings, "showts");
    // Read with the type check, so a colour of the wrong type counts as the opaque default and
    // gets no second warning about alpha.
    const long long color = read_int_setting(settings, "color");
    // Only bits 24 to 31 count: 255 is 0x000000FF and has alpha 0, -1 has alpha 0xFF, and
    // 4294967296 has alpha 0 because its only set bit lies above the low 32.
    if (!shown || (static_cast<uint64_t>(color) & 0xFF000000u) != 0) {
        reports.invisible_color = 0;
        return;
    }
    char line[200];
    std::snprintf(line, sizeof(line),
                  "Kelvane: the setting \"color\" %lld gives the colour 0x%08" PRIX32
                  ", whose alpha is 0: the text is drawn fully transparent",
                  color, static_cast<uint32_t>(color));
    report_once(reports.invisible_color, line);
}

// For keys of text rows only, as the other rows hold a null text to fall back on. A key outside
// the table goes straight to the host's getter.
const char *read_text_setting(obs_data_t *settings, const char *key)
{
    const setting_row *row = wrongly_typed(settings, key);
    return row ? row->text : obs_data_get_string(settings, key);
}

// A font size stored as the string "40" gives 30, the row's default; the string is not converted.
long long read_int_setting(obs_data_t *settings, const char *key)
{
    const setting_row *row = wrongly_typed(settings, key);
    return row ? row->integer : obs_data_get_int(settings, key);
}

bool read_bool_setting(obs_data_t *settings, const char *key)
{
    const setting_row *row = wrongly_typed(settings, key);
    // A number is not taken as a truth value: an integer 1 stored for a box reads as off.
    return row ? false : obs_data_get_bool(settings, key);
}
