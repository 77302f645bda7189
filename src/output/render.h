// Aligned text: the column aligner and renderIdent.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zeph::output {

/// Aligns tab-separated cells into columns (padding 6, blanks, column blocks of adjacent lines
/// that share a column, widths counted in characters, the text after a line's last tab copied
/// as it is).
std::string alignColumns(std::string_view text);

/// A filled table template: aligned, with a final line break guaranteed ("" gives "\n").
std::string renderIdent(std::string_view filled);

/// A template without data (the example texts): white space trimmed from both ends, then
/// renderIdent.
std::string renderText(std::string_view tmpl);

/// The compact JSON form used in table cells: the empty text when the JSON is "null".
std::string jsonCell(const nlohmann::ordered_json& value);

}  // namespace zeph::output
