// The column aligner and renderIdent.
#include "output/render.h"

#include <vector>

#include "base/json_text.h"

namespace zeph::output {

namespace {

constexpr size_t kPadding = 6;

// Characters of a UTF-8 text: every byte that does not continue a sequence starts one.
size_t charCount(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// One line cut at tabs. Every cell but the last ended with a tab; the last one holds the text
// after the line's last tab and belongs to no column.
using Line = std::vector<std::string_view>;

class Aligner {
 public:
  explicit Aligner(std::string_view text) {
    size_t start = 0;
    Line line;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\t' || text[i] == '\n') {
        line.push_back(text.substr(start, i - start));
        start = i + 1;
        if (i == text.size() || text[i] == '\n') {
          lines_.push_back(std::move(line));
          line.clear();
        }
      }
    }
  }

  std::string Run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  static bool hasColumn(const Line& line, size_t column) { return column + 1 < line.size(); }

  // Lays out lines [begin, end), in which every line has a cell in each column of widths_.
  // Runs of adjacent lines sharing the next column form a block with a width of its own.
  void format(size_t begin, size_t end) {
    size_t column = widths_.size();
    size_t done = begin;
    for (size_t i = begin; i < end;) {
      if (!hasColumn(lines_[i], column)) {
        ++i;
        continue;
      }
      writeLines(done, i);
      size_t block = i;
      size_t width = 0;
      for (; i < end && hasColumn(lines_[i], column); ++i) {
        width = std::max(width, charCount(lines_[i][column]) + kPadding);
      }
      widths_.push_back(width);
      format(block, i);
      widths_.pop_back();
      done = i;
    }
    writeLines(done, end);
  }

  void writeLines(size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j];
        if (j < widths_.size()) out_.append(widths_[j] - charCount(line[j]), ' ');
      }
      // The last line was not ended by a line break in the input.
      if (i + 1 < lines_.size()) out_ += '\n';
    }
  }

  std::vector<Line> lines_;
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string alignColumns(std::string_view text) { return Aligner(text).Run(); }

std::string renderIdent(std::string_view filled) {
  std::string out = alignColumns(filled);
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

std::string renderText(std::string_view tmpl) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = tmpl.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return renderIdent("");
  size_t last = tmpl.find_last_not_of(kSpace);
  return renderIdent(tmpl.substr(first, last - first + 1));
}

std::string jsonCell(const nlohmann::ordered_json& value) {
  std::string text = EncodeJson(value, false);
  return text == "null" ? std::string() : text;
}

}  // namespace zeph::output
