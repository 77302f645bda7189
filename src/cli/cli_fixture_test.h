// A command tree whose handlers are replaced by recorders, with output captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tree.h"
#include "commands/vars.h"
#include "output/qlogger.h"

namespace zeph::cli::testing {

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::cmdName = "zephctl";
    output::logger().SetSink([this](std::string_view s) { out_ += s; });
  }
  void TearDown() override {
    output::logger().SetSink(nullptr);
    commands::cmdName = "zephctl";
  }

  // A fresh tree (every option variable back at its default) with every handler below the root
  // recording the command path and its words instead of working.
  void BuildRecordingTree() {
    root_ = newRootCmd();
    root_->SetErrSink([this](std::string_view s) { err_ += s; });
    record(*root_);
  }

  Error Run(const Args& args) { return root_->Execute(args); }

  std::unique_ptr<Command> root_;
  std::string out_;
  std::string err_;
  std::vector<std::string> calls_;  // "pre <path> [words]" or "run <path> [words]"
  Error pre_result_;

 private:
  void record(Command& cmd) {
    for (const auto& child : cmd.Commands()) {
      Command& c = *child;
      auto note = [this](const char* kind, const Command& c, const Args& args) {
        std::string line = std::string(kind) + " " + c.CommandPath().substr(8);
        for (const auto& a : args) line += " [" + a + "]";
        calls_.push_back(line);
      };
      c.Run = [note](const Command& c, const Args& a) -> Error {
        note("run", c, a);
        return nullptr;
      };
      if (c.PreRun) {
        c.PreRun = [this, note](const Command& c, const Args& a) -> Error {
          note("pre", c, a);
          return pre_result_;
        };
      }
      record(c);
    }
  }
};

}  // namespace zeph::cli::testing
