// ctlcompile: turns the control file as the user wrote it into the compiled
// control file that every reader of the model sees.
//
// Input: the control file (text, bracketed sections). Symbols are defined on
// lines containing "$set" ("$set $name = value"), '#' starts a comment and
// "//" joins the text on both sides ($dir//dem.asc).
// Output: the compiled copy "<control file>_<process>.$$$" beside the control
// file, with every symbol replaced, comments cut, joins closed and the
// definition lines that start in column 1 left out. The copy stays on disk.
//
// Lines end with LF, CRLF or, in a file of the old Mac convention, a lone CR.
// A lone CR within a comment of a file whose lines end with LF is part of
// the comment; a WARNING names its line when text stands behind it.
// Lines have no length limit. Errors are logged as FATAL entries and thrown
// as the plain int code (28 opening/rewinding, 11 closing, 17 for an
// undefined symbol).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tavro {

class diagnostics_log;

// The symbols of one control file in definition order. Values are stored
// expanded; a name defined twice is stored twice, and lookups take the first.
struct control_symbols {
  std::vector<std::string> names;   // each begins with '$'
  std::vector<std::string> values;  // one word each, may be empty
  std::vector<long> lines;          // line of the definition (first pass)
};

// "<path>_<process>.$$$".
std::string CompiledControlFileName(const std::string& control_path, int process_number);

// Expands one text in place and returns it: cuts the comment (the first '#'
// ends the text with a line end, which takes the place of a blank or tab
// just before the '#' and otherwise follows the text's last character, so
// "2010#c" keeps its 2010; a value word ends before its '#' without one; a
// text that starts with '#' becomes empty unless it is a value word), leaves a text
// holding "$set" otherwise unchanged, replaces every symbol word by the value
// of the first of symbols[0 .. usable-1] with that name, and deletes every
// "//". An unknown symbol word is fatal (17), quoting line_number.
std::string& SubstituteSymbols(diagnostics_log& diag, std::string& text, long line_number,
                               const control_symbols& symbols, std::size_t usable,
                               bool is_value_word = false);

// Compiles source_path into its compiled copy and returns the copy's name.
// Logs an entry naming the control file, one INFO entry for each symbol whose
// (non-numeric) value repeats an earlier symbol's value and one WARNING for
// each symbol name that is defined again (the first definition is used). A
// section line given twice (the same first word "[name]") is fatal (17), one
// FATAL entry naming both source lines for each repetition.
std::string CompileControlFile(diagnostics_log& diag, const std::string& source_path,
                               int process_number);

}  // namespace tavro
