// Manual pages from the command tables.
#include "cli/man_page.h"

#include <utility>
#include <vector>

#include "cli/version.h"
#include "creds/cipher.h"
#include "creds/env_keys.h"
#include "zephd/cli.h"

namespace zeph::cli {
namespace {

// Variables zephctl reads, with what they do.
const std::vector<std::pair<std::string, std::string>> kZephctlEnvironment = {
    {"ZEPHCTL_SERVER_HOST",
     "Controller endpoint (scheme, host and port) when --hosts_config is not given."},
    {creds::kAccessKeyEnv,
     "Access key. Set together with " + std::string(creds::kSecretKeyEnv) +
         ", the two keys are used instead of the credential file, which is then neither read "
         "nor written; login and logout only say so. One without the other is an error."},
    {creds::kSecretKeyEnv, "Secret key, see " + std::string(creds::kAccessKeyEnv) + "."},
    {"ZEPHCTL_TRACE",
     "When set (and not 0), every HTTP request is described on standard error: method, URL, "
     "status, time taken, request id and headers, with credentials and tokens replaced by "
     "[redacted]."},
    {creds::kStoreKeyEnv,
     "The 16-byte key of the credential file's encryption; a built-in default otherwise."},
    {"HOME", "Where the credential file lives."},
    {"DOCKER_HOST, DOCKER_CERT_PATH, DOCKER_API_VERSION, DOCKER_OP_TIMEOUT",
     "How push and pull reach the local Docker daemon."},
    {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY", "Proxy settings for requests to the controller."},
};

// The .TH title is ZEPHCTL for zephctl and ZEPHD for any other name. The section is 1, the date
// field is left empty, and the version goes into the footer.
std::string title(const std::string& name, const std::string& summary) {
  return ".TH " + roffEscape(name == "zephctl" ? "ZEPHCTL" : "ZEPHD") + " 1 \"\" \"" + name + " " +
         VERSION + "\" \"User Commands\"\n.SH NAME\n" + name + " \\- " + roffEscape(summary) + "\n";
}

// Lines of running text; blank lines start a new paragraph.
std::string paragraph(std::string_view text) {
  // Each input line becomes one roff line without its leading blanks and tabs. Lines with no text
  // become .PP paragraph breaks. For example, "A\n    * b" gives "A", ".br", "* b".
  std::string out;
  size_t start = 0;
  // A final line break does not add an empty line, because start then equals the size and the loop
  // stops.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
      out += ".PP\n";
    } else {
      // An indented line (a list item) starts a line of its own.
      if (first > 0) out += ".br\n";
      out += roffEscape(line.substr(first)) + "\n";
    }
    start = end + 1;
  }
  return out;
}

// The lines are kept as typed inside .nf (no filling) and indented by 4 with .RS/.RE.
std::string preformatted(std::string_view text) {
  std::string out = ".PP\n.nf\n.RS 4\n";
  size_t start = 0;
  // The loop runs up to and including the size, so text that does not end in a line break still
  // emits its last line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Empty lines inside the text are kept, but the empty piece after a final line break is not:
    // "a\n\nb" gives three lines, "a\n" one, and "" none.
    if (end > start || end < text.size()) out += roffEscape(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out + ".RE\n.fi\n";
}

// Builds one .TP item: the bold short and long names, then a type word for text and int options
// (switches have none), then the escaped usage text. A shorthand of 0 means no short form.
std::string optionItem(const Flag& f) {
  std::string head = ".TP\n";
  if (f.shorthand) head += "\\fB\\-" + roffEscape(std::string(1, f.shorthand)) + "\\fR, ";
  head += "\\fB\\-\\-" + roffEscape(f.name) + "\\fR";
  if (f.kind == FlagKind::kText) head += " \\fIstring\\fR";
  if (f.kind == FlagKind::kInt) head += " \\fIint\\fR";
  std::string text = f.usage.empty() ? "(no description)" : f.usage;
  // Defaults are shown only when they differ from the zero text, so "" , "0" and "false" are left
  // out while -1 or "web" are shown.
  bool zero = f.defText.empty() || f.defText == "0" || f.defText == "false";
  if (!zero) text += " (default " + f.defText + ")";
  if (!f.choices.empty()) {
    std::string values;
    // Choices are joined with commas, giving "; one of: json" for the output option.
    for (const auto& c : f.choices) values += (values.empty() ? "" : ", ") + c;
    text += "; one of: " + values;
  }
  return head + "\n" + roffEscape(text) + "\n";
}

void commandSection(const Command& c, std::string* out) {
  // The root has no parent and gets no section of its own; its options are listed under GLOBAL
  // OPTIONS instead.
  if (c.Parent()) {
    *out += ".SS \"" + roffEscape(c.CommandPath()) + "\"\n";
    *out += paragraph(c.Long.empty() ? c.Short : c.Long);
    *out += ".PP\nUsage: \\fB" + roffEscape(c.UseLine()) + "\\fR\n";
    if (!c.Example.empty()) *out += ".PP\nExamples:\n" + preformatted(c.Example);
    for (const Flag& f : c.AcceptedFlags()) {
      // help and hosts_config appear under every command through inheritance, so they are left out
      // here; hidden options are skipped too.
      bool global = f.name == "help" || f.name == "hosts_config";
      if (!f.hidden && !global) *out += optionItem(f);
    }
  }
  // Recursion is depth-first, so each command's subcommands follow its own section.
  for (const auto& child : c.Commands()) commandSection(*child, out);
}

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  // Escaping one character at a time means a hyphen never merges with a preceding backslash: "a-b"
  // gives "a\-b" and "\" gives "\e".
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Only the first character of the text is checked; a leading dot or quote would be read as a
  // roff request, and \& in front turns it into plain text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string zephctlManPage(const Command& root) {
  std::string page = title("zephctl", root.Short);
  // The synopsis is fixed text rather than built from the tree.
  page += ".SH SYNOPSIS\n.B zephctl\n.I command\n[\\fIsubcommand\\fR] [\\fIflags\\fR]\n";
  page += ".SH DESCRIPTION\n" + paragraph(root.Long);
  page += ".SH GLOBAL OPTIONS\n";
  // Every option the root accepts is listed here through optionItem, without the hidden check that
  // command sections apply.
  for (const Flag& f : root.AcceptedFlags()) page += optionItem(f);
  page += ".SH COMMANDS\n";
  commandSection(root, &page);
  page += ".SH ENVIRONMENT\n";
  for (const auto& [name, text] : kZephctlEnvironment) {
    page += ".TP\n.B " + roffEscape(name) + "\n" + roffEscape(text) + "\n";
  }
  page +=
      ".SH FILES\n.TP\n.I ~/.zephctl/.digestauth\nThe stored keys, encrypted (written by login, "
      "removed by logout; mode 0600 in a 0700 folder).\n"
      ".SH EXIT STATUS\n0 on success and after a usage error (the message, an empty line and the "
      "help page go to standard output); 1 when a command fails (one line on standard error); 2 "
      "when the hosts file of \\-\\-hosts_config cannot be read or decoded.\n"
      ".SH SEE ALSO\n.BR zephd (1)\n";
  return page;
}

std::string zephdManPage() {
  std::string page = title("zephd", "local controller of the Vorta platform");
  page += ".SH SYNOPSIS\n";
  // Each zephd command gets one synopsis line of words and arguments; the same table fills the
  // COMMANDS section below with its descriptions.
  for (const auto& c : zephd::Commands()) {
    page += ".B zephd " + roffEscape(c.words) + "\n" + roffEscape(c.args) + "\n.br\n";
  }
  page +=
      ".SH DESCRIPTION\nzephd speaks the controller API of the platform on one machine, so that "
      "zephctl can be used end to end against it (export ZEPHCTL_SERVER_HOST with the address it "
      "prints).\n.SH COMMANDS\n";
  for (const auto& c : zephd::Commands()) {
    page += ".TP\n\\fBzephd " + roffEscape(c.words) + "\\fR " + roffEscape(c.args) + "\n" +
            roffEscape(c.text) + "\n";
  }
  page += ".SH OPTIONS\n";
  // Option names get the escaped "--" prefix in bold, and the value placeholder is set in italics.
  for (const auto& o : zephd::Options()) {
    page += ".TP\n\\fB\\-\\-" + roffEscape(o.name) + "\\fR \\fI" + roffEscape(o.value) + "\\fR\n" +
            roffEscape(o.text) + "\n";
  }
  page +=
      ".SH ENVIRONMENT\n.TP\n.B XDG_DATA_HOME\nThe data folder is $XDG_DATA_HOME/zephd when "
      "\\-\\-data is not given.\n.TP\n.B HOME\nOtherwise the data folder is "
      "~/.local/share/zephd.\n"
      ".SH EXIT STATUS\n0 on success, 1 when a command fails, 2 for a usage error.\n"
      ".SH SEE ALSO\n.BR zephctl (1)\n";
  return page;
}

}  // namespace zeph::cli
