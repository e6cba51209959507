// What a stream name or id may hold: text that every recorder can store in an XDF file's XML and
// that every reader of the file can parse again.
#pragma once

#include <cstddef>
#include <cstdint>

enum class stream_text_fault_kind {
    none,
    // A C0 control character or DEL: XML 1.0 has no place for the C0 ones, not even as
    // character references, and DEL is no use in a name either.
    control_character,
    // A byte sequence that is not UTF-8: a stray continuation byte, an over-long or cut-off
    // sequence, or a value above U+10FFFF.
    invalid_utf8,
    // A well-formed character outside XML 1.0's Char production: a surrogate, U+FFFE or U+FFFF.
    not_xml_character,
};

struct stream_text_fault {
    stream_text_fault_kind kind;
    // Where the fault starts, in bytes from the start of the text.
    size_t offset;
    // The control character, the first byte that breaks the UTF-8, or the code point.
    uint32_t value;
};

// The first fault of the text, or kind none.
stream_text_fault find_stream_text_fault(const char *text);

// Length in bytes of the UTF-8 character at text (1 to 4), or 0 when the bytes there are not one
// (the fault is then at text). The text ends at its zero byte.
size_t utf8_character_length(const char *text, uint32_t *code_point);
