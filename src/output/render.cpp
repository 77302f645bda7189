// The column aligner and renderIdent.
#include "output/render.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "base/huge_pages.h"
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

// Lines cut at tabs. Every cell of a line but the last ended with a tab; the last one holds
// the text after the line's last tab and belongs to no column. A cell is kept as the offset of
// its end: the next one starts one byte (its tab or line break) further.
template <class Offset>
class Aligner {
 public:
  explicit Aligner(std::string_view text) : text_(text) {
    size_t tabs = 0, breaks = 0;
    unsigned char high = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= text.size(); i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      tabs += static_cast<size_t>(__builtin_popcount(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)))));
      breaks += static_cast<size_t>(__builtin_popcount(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)))));
      any = _mm_or_si128(any, v);
    }
    if (_mm_movemask_epi8(any) != 0) high = 0x80;
#endif
    for (; i < text.size(); ++i) {
      tabs += text[i] == '\t';
      breaks += text[i] == '\n';
      high |= static_cast<unsigned char>(text[i]);
    }
    // In pure ASCII every byte is a character.
    ascii_ = high < 0x80;
    cell_end_.reserve(tabs + breaks + 1);
    adviseHugePages(cell_end_.data(), cell_end_.capacity() * sizeof(Offset));
    first_cell_.reserve(breaks + 2);
    first_cell_.push_back(0);
    for (size_t i = nextBreak(0); i <= text.size(); i = nextBreak(i + 1)) {
      cell_end_.push_back(static_cast<Offset>(i));
      if (i == text.size() || text[i] == '\n') first_cell_.push_back(cell_end_.size());
    }
  }

  std::string Run() {
    // A first pass only measures, so that the text is built in room of its exact size.
    measuring_ = true;
    format(0, lineCount());
    measuring_ = false;
    out_.reserve(measured_ + 1);
    adviseHugePages(&out_);
    format(0, lineCount());
    return std::move(out_);
  }

 private:
  // The first tab or line break at or after `i`, or text_.size().
  size_t nextBreak(size_t i) const {
    const size_t n = text_.size();
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + i));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, newline)));
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < n && text_[i] != '\t' && text_[i] != '\n') ++i;
    return i;
  }
  size_t width(std::string_view cell) const { return ascii_ ? cell.size() : charCount(cell); }
  size_t lineCount() const { return first_cell_.size() - 1; }
  size_t cellCount(size_t line) const { return first_cell_[line + 1] - first_cell_[line]; }
  std::string_view cell(size_t line, size_t column) const {
    size_t k = first_cell_[line] + column;
    size_t start = k == 0 ? 0 : cell_end_[k - 1] + 1;
    return text_.substr(start, cell_end_[k] - start);
  }
  bool hasColumn(size_t line, size_t column) const { return column + 1 < cellCount(line); }

  // Lays out lines [begin, end), in which every line has a cell in each column of widths_.
  // Runs of adjacent lines sharing the next column form a block with a width of its own.
  void format(size_t begin, size_t end) {
    size_t column = widths_.size();
    size_t done = begin;
    for (size_t i = begin; i < end;) {
      if (!hasColumn(i, column)) {
        ++i;
        continue;
      }
      writeLines(done, i);
      size_t block = i;
      size_t width = 0;
      for (; i < end && hasColumn(i, column); ++i) {
        width = std::max(width, this->width(cell(i, column)) + kPadding);
      }
      widths_.push_back(width);
      format(block, i);
      widths_.pop_back();
      done = i;
    }
    writeLines(done, end);
  }

  void writeLines(size_t begin, size_t end) {
    if (measuring_) {
      for (size_t i = begin; i < end; ++i) {
        measured_ += lineBytes(i);
        for (size_t j = 0; j < cellCount(i) && j < widths_.size(); ++j) {
          measured_ += widths_[j] - width(cell(i, j));
        }
      }
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      for (size_t j = 0; j < cellCount(i); ++j) {
        std::string_view c = cell(i, j);
        out_ += c;
        if (j < widths_.size()) out_.append(widths_[j] - width(c), ' ');
      }
      // The last line was not ended by a line break in the input.
      if (i + 1 < lineCount()) out_ += '\n';
    }
  }

  // The bytes of line i's cells, with the line break when one follows.
  size_t lineBytes(size_t i) const {
    size_t k = first_cell_[i];
    size_t start = k == 0 ? 0 : cell_end_[k - 1] + 1;
    size_t end = cell_end_[first_cell_[i + 1] - 1];
    size_t tabs = cellCount(i) - 1;
    return end - start - tabs + (i + 1 < lineCount() ? 1 : 0);
  }

  std::string_view text_;
  bool ascii_ = true;
  bool measuring_ = false;
  size_t measured_ = 0;
  std::vector<Offset> cell_end_;
  std::vector<size_t> first_cell_;  // line i has cells [first_cell_[i], first_cell_[i + 1])
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string alignColumns(std::string_view text) {
  if (text.size() < UINT32_MAX) return Aligner<uint32_t>(text).Run();
  return Aligner<size_t>(text).Run();
}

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
