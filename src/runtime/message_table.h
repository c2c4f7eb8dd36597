// The texts of the fatal report's own codes, 100 to 132, and names for the
// codes that the program raises.
#pragma once

#include <string_view>

inline constexpr int first_message_code = 100;

inline constexpr const char* message_table[] = {
    "error in format",
    "illegal unit number",
    "formatted io not allowed",
    "unformatted io not allowed",
    "direct io not allowed",
    "sequential io not allowed",
    "can't backspace file",
    "null file name",
    "can't stat file",
    "unit not connected",
    "off end of record",
    "truncation failed in endfile",
    "incomprehensible list input",
    "out of free space",
    "unit not connected",
    "read unexpected character",
    "bad logical input field",
    "bad variable type",
    "bad namelist name",
    "variable not in namelist",
    "no end record",
    "variable count incorrect",
    "subscript for scalar variable",
    "invalid array section",
    "substring out of bounds",
    "subscript out of bounds",
    "can't read file",
    "can't write file",
    "'new' file exists",
    "can't append to file",
    "non-positive record number",
    "I/O started while already doing I/O",
    "Temporary file name (TMPDIR?) too long",
};
inline constexpr int message_count = sizeof message_table / sizeof message_table[0];

// A malformed value in the element file.
inline constexpr int code_incomprehensible_list_input = 112;
// A decimal point or an exponent letter in an integer item.
inline constexpr int code_read_unexpected_character = 115;
// A read-only NOVU.DAT that cannot be reopened for writing.
inline constexpr int code_cant_write_file = 127;
// A NOVU.DAT that cannot be positioned at its end.
inline constexpr int code_cant_append_to_file = 129;
// A statement started inside another.
inline constexpr int code_io_recursion = 131;

// Each name stands for the text it is named after.
constexpr bool names(int code, std::string_view text) {
  return message_table[code - first_message_code] == text;
}
static_assert(names(code_incomprehensible_list_input, "incomprehensible list input"));
static_assert(names(code_read_unexpected_character, "read unexpected character"));
static_assert(names(code_cant_write_file, "can't write file"));
static_assert(names(code_cant_append_to_file, "can't append to file"));
static_assert(names(code_io_recursion, "I/O started while already doing I/O"));
