// Help pages, the command-type grouping of listings, and the version line.
#include <algorithm>
#include <array>

#include "cli/command.h"
#include "cli/version.h"
#include "output/qlogger.h"

namespace zeph::cli {

namespace {

constexpr std::string_view kSpace = " \t\n\r\v\f";
constexpr size_t kMinNamePadding = 11;

std::string_view trimRight(std::string_view s) {
  size_t end = s.find_last_not_of(kSpace);
  // A text made only of blanks gives an empty view.
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string_view trim(std::string_view s) {
  s = trimRight(s);
  size_t begin = s.find_first_not_of(kSpace);
  return begin == std::string_view::npos ? std::string_view() : s.substr(begin);
}

// One listing block: the heading, then "  name  Short" for the children of that type.
std::string listing(const Command& cmd, std::string_view type) {
  // The width counts every child, listed or not and of either group, with 11 as the floor, so both
  // blocks share one column. With "unregister" (10 letters) as the longest name, each name is
  // padded to 11 characters and followed by one blank.
  size_t width = kMinNamePadding;
  for (const auto& c : cmd.Commands()) width = std::max(width, c->Name().size());
  // The heading is written even when no child of this type is listed.
  std::string out = "\n\n" + std::string(type) + " Commands:";
  for (const auto& c : cmd.Commands()) {
    if (!c->IsAvailable() || commandType(c->Name()) != type) continue;
    std::string name = c->Name();
    name.resize(std::max(width, name.size()), ' ');
    out += "\n  " + name + " " + c->Short;
  }
  return out;
}

}  // namespace

std::string commandType(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kEssential = {
      "get",    "list",   "push",   "image",   "login",    "create",  "delete",
      "deploy", "logout", "update", "release", "mkconfig", "register"};
  // The match is exact and case-sensitive; any other name, including an empty one, counts as
  // Other.
  return std::find(kEssential.begin(), kEssential.end(), name) != kEssential.end() ? "Essential"
                                                                                   : "Other";
}

std::string Command::HelpPage() const {
  // Long is used when set, otherwise Short; the text is trimmed at both ends, so a command with
  // neither starts its page with the two line breaks.
  std::string page(trim(Long.empty() ? Short : Long));
  page += "\n\n";
  if (Run || !children_.empty()) page += UsageString();
  return page;
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Run) {
    std::string line = UseLine();
    // "[flags]" is added only when some flag would be listed and the use line does not already
    // contain it.
    if (allFlags().HasVisible() && line.find("[flags]") == std::string::npos) line += " [flags]";
    out += "\n  " + line;
  }
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  bool has_listed_children = std::any_of(children_.begin(), children_.end(),
                                         [](const auto& c) { return c->IsAvailable(); });
  // Both group blocks appear once any child is available, each filtered by commandType.
  if (has_listed_children) out += listing(*this, "Essential") + listing(*this, "Other");
  FlagSet local = localFlags();
  // Only the end of the whole listing is trimmed, so inner lines with an empty usage keep their
  // aligning blanks.
  if (local.HasVisible()) out += "\n\nFlags:\n" + std::string(trimRight(local.Usages()));
  FlagSet inherited;
  for (const Command* p = parent_; p; p = p->parent_) inherited.AddAll(p->persistent_);
  if (inherited.HasVisible()) out += "\n\n";
  out += "\n\nVorta tarn command-line tool, version: " + std::string(VERSION) + "\n";
  return out;
}

// The version follows the words after two blanks, one from the literal and one added here.
std::string versionLine() {
  return "Vorta tarn command-line tool, version: " + std::string(" ") + VERSION + "\n";
}

void printVersion() { output::logger().Print(versionLine()); }

}  // namespace zeph::cli
