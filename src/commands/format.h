// Shared pieces of the lifecycle commands: cell forms, table rows, deployment ordering and the
// wrapping of failed controller calls.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.h"
#include "base/error.h"
#include "commands/client_setup.h"
#include "output/qlogger.h"

namespace zeph::commands {

/// "[a b c]": the elements separated by single blanks; "[]" for an empty or absent list.
std::string bracketForm(const Slice<std::string>& list);

/// "[{k1 v1} {k2 v2}]": each variable as "{", key, blank, value, "}"; "[]" when empty.
std::string bracketForm(const Slice<api::EnvVariable>& list);

/// One table line: the cells joined by tabs, then a line break. Control characters inside a
/// cell (tabs and line breaks too) are shown escaped (output::escapeControls).
std::string tableRow(std::initializer_list<std::string_view> cells);
/// Appends tableRow(cells) to *table.
void appendRow(std::string* table, std::initializer_list<std::string_view> cells);
/// Room in *table for `rows` more lines, judged by its last line, so that a long table is not
/// copied over and over as it grows.
void reserveRows(std::string* table, size_t rows);

/// Aligns the filled table text and prints it (always ending with one line break).
void printTable(std::string_view filled);

/// The places of the deployments, oldest first by creation time: list[order[0]] is the oldest.
/// Equal times come out in no fixed order. The records stay where they are, since moving them
/// into order costs more than reading them through it.
std::vector<uint32_t> deployOrderByTime(const Slice<api::Deployment>& list);

/// The error of a failed controller call as the user reads it, carrying the command's request id.
Error rpcFailure(const ReqClient& rc, const Error& err);

/// The name and description of one listed application or region.
struct NameDesc {
  std::string_view name;
  std::string_view desc;
};

/// Prints applications or regions: as JSON objects with exactly "name" and "desc" (null when
/// the list is empty) when JSON output is asked for, else as the "Name\tDesc" table.
void printNameDescRows(const std::vector<NameDesc>& rows);

template <class T>
void printNameDescList(const Slice<T>& list) {
  std::vector<NameDesc> rows;
  rows.reserve(list.size());
  for (const T& item : list) rows.push_back({item.Name, item.Desc});
  printNameDescRows(rows);
}

}  // namespace zeph::commands
