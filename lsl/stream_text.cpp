// Checking stream names and ids against UTF-8 and XML 1.0, byte by byte.
#include "lsl/stream_text.h"

namespace
{

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

} // namespace

size_t utf8_character_length(const char *text, uint32_t *code_point)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const unsigned char lead = bytes[0];
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    // The smallest value each length may carry, so that over-long forms are refused.
    uint32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    for (size_t index = 1; index < length; index++) {
        // The zero byte that ends the text is no continuation byte, so a cut-off sequence stops
        // here without reading past the end.
        if (!is_continuation(bytes[index]))
            return 0;
        value = (value << 6) | (bytes[index] & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF)
        return 0;
    *code_point = value;
    return length;
}

stream_text_fault find_stream_text_fault(const char *text)
{
    for (size_t offset = 0; text[offset];) {
        const unsigned char byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x20 || byte == 0x7F)
            return {stream_text_fault_kind::control_character, offset, byte};
        uint32_t code_point = 0;
        const size_t length = utf8_character_length(text + offset, &code_point);
        if (length == 0)
            return {stream_text_fault_kind::invalid_utf8, offset, byte};
        // Surrogates are well formed as bytes (CESU-8 writes them) but stand for no character.
        if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point == 0xFFFE ||
            code_point == 0xFFFF)
            return {stream_text_fault_kind::not_xml_character, offset, code_point};
        offset += length;
    }
    return {stream_text_fault_kind::none, 0, 0};
}
