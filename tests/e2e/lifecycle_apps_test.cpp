// Application, catalogue and release commands as processes against the recording server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/lifecycle_fixture.h"

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;
using AppCommandTest = RecordedCommandTest;
using ReleaseCommandTest = RecordedCommandTest;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates and rewrites an existing file, so its permission bits are left as they were.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST_F(AppCommandTest, RegisterAndUnregister) {
  // Both missing-name cases must be rejected before any request; the Sent() check below confirms
  // it.
  ExpectUsage(Run({"register"}), "Missing app name.", "register");
  ExpectUsage(Run({"unregister"}), "Missing app name.", "unregister");
  EXPECT_TRUE(Sent().empty());

  server_.Route("POST", "/v1/applications", ScriptedResponse::Json(200, ""));
  server_.Route("DELETE", "/v1/applications/demo", ScriptedResponse::Json(200, ""));
  ProcessResult r = Run({"register", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The description line is printed even with no -d, leaving only the tab and a space.
  EXPECT_EQ(r.out, "Registering app demo...\napp name:\t demo\nDescription:\t \n\n");
  // Without -d the body has no desc key at all, not an empty one.
  EXPECT_EQ(Sent()[0].body, R"({"name":"demo"})");

  r = Run({"register", "demo", "-d", "front <end>"});
  EXPECT_EQ(r.out, "Registering app demo...\napp name:\t demo\nDescription:\t front <end>\n\n");
  EXPECT_EQ(Sent()[1].body, R"({"name":"demo","desc":"front \u003cend\u003e"})");

  r = Run({"unregister", "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Unregistering app demo...\nUnregister app demo succeed.\n");
  // Sent() accumulates across every Run in one test, so the unregister call is the third recorded
  // request.
  EXPECT_EQ(Sent()[2].method, "DELETE");
}

// Text from the controller cannot drive the terminal: control characters in table cells,
// result lines and error lines come out as \xHH.
TEST_F(AppCommandTest, ControlCharactersFromTheServerAreShownEscaped) {
  server_.Route("GET", "/v1/applications",
                ScriptedResponse::Json(200, R"([{"name":"web\u001b]0;owned\u0007",)"
                                            R"("desc":"a\tb\rc"},{"name":"api","desc":"del\u007f"}])"));
  ProcessResult r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Column widths come from the escaped text: the escaped first name is 19 characters, plus the
  // 6-space gap, which puts Desc at column 25.
  EXPECT_EQ(r.out, "Name                     Desc\n"
                   "web\\x1b]0;owned\\x07      a\\x09b\\x0dc\n"
                   "api                      del\\x7f\n");

  server_.Route("DELETE", "/v1/applications/web",
                ScriptedResponse::Json(404, R"({"error":"Not\u001b[2JFound","desc":"gone\r\n)"
                                            R"(2026/01/01 00:00:00 login success"})"));
  r = Run({"unregister", "web"});
  EXPECT_EQ(r.out, "Unregistering app web...\n");
  // The first 20 characters of stderr are skipped and the rest is compared exactly; the CR LF in
  // desc is escaped, so the text after it stays on the same error line instead of forming a new
  // line of its own.
  EXPECT_EQ(r.err.substr(20), "Error Not\\x1b[2JFound: gone\\x0d\\x0a2026/01/01 00:00:00 login "
                              "success (Request ID: " + Sent().back().Header("X-Reqid") + ")\n");

  server_.Route("POST", "/v1/applications/web/deployments",
                ScriptedResponse::Json(200, R"({"id":"d\u001b[1A1"})"));
  r = Run({"deploy", "create", "web", "-e", "1"});
  // Escaping also applies to the id in a success message.
  EXPECT_EQ(r.out, "create deploy of web success, deployID: d\\x1b[1A1\n");
}

TEST_F(AppCommandTest, RegisterFailureComesAfterTheProgressLine) {
  server_.Enqueue(ScriptedResponse::Json(409, R"({"error":"Conflict","desc":"app demo exists"})"));
  ProcessResult r = Run({"register", "demo"});
  // On failure stdout keeps only the progress line; the error goes to stderr and the exit status
  // is 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Registering app demo...\n");
  EXPECT_EQ(r.err.substr(20),
            "Error Conflict: app demo exists (Request ID: " + Sent()[0].Header("X-Reqid") + ")\n");
}

// Fields other than name and desc, such as fop, are dropped from both table and JSON.
TEST_F(AppCommandTest, ListAndRegionShowNameAndDescOnly) {
  server_.Route("GET", "/v1/applications", ScriptedResponse::Json(200,
      R"([{"name":"web","desc":"front end","fop":"x"},{"name":"api","desc":"back end"}])"));
  EXPECT_EQ(Run({"list"}).out,
            "Name      Desc\nweb       front end\napi       back end\n");
  // JSON output is pretty-printed with a two-space indent and a trailing newline.
  EXPECT_EQ(Run({"list", "-o", "json"}).out,
            "[\n  {\n    \"name\": \"web\",\n    \"desc\": \"front end\"\n  },\n"
            "  {\n    \"name\": \"api\",\n    \"desc\": \"back end\"\n  }\n]\n");
  // Format names are matched case-sensitively: JSON in capitals falls back to the table.
  EXPECT_EQ(Run({"list", "-o", "JSON"}).out,
            "Name      Desc\nweb       front end\napi       back end\n");

  // The fixture answers /v1/regions with [], which lists as null.
  EXPECT_EQ(Run({"region", "-o", "json"}).out, "null\n");
  // An empty list still prints the header row.
  EXPECT_EQ(Run({"region"}).out, "Name      Desc\n");
}

TEST_F(AppCommandTest, FlavorTables) {
  server_.Enqueue(ScriptedResponse::Json(200,
      R"([{"name":"C1M1","cpu":1,"memory":1024},{"name":"G8","cpu":8,"memory":65536,"gpu":"T4"},)"
      R"({"name":"C2M4","cpu":2,"memory":4096,"price":"0.1"}])"));
  // Gpu appears only because one row has a gpu; empty gpu cells are still padded, and price is
  // never shown. Each width is the longest of header and cells plus 6: Mem has 65536MB, 7
  // characters, so the column is 13 wide.
  EXPECT_EQ(Run({"flavor"}).out,
            "Name      Cpu      Mem          Gpu\n"
            "C1M1      1X       1024MB       \n"
            "G8        8X       65536MB      T4\n"
            "C2M4      2X       4096MB       \n");
  server_.Enqueue(ScriptedResponse::Json(200,
      R"([{"name":"C1M1","cpu":1,"memory":1024},{"name":"C2M4","cpu":2,"memory":4096}])"));
  EXPECT_EQ(Run({"flavor"}).out,
            "Name      Cpu      Mem\nC1M1      1X       1024MB\nC2M4      2X       4096MB\n");
  server_.Enqueue(ScriptedResponse::Json(200, "[]"));
  // With no rows there is no gpu value, so the Gpu column is left out.
  EXPECT_EQ(Run({"flavor"}).out, "Name      Cpu      Mem\n");
  server_.Enqueue(ScriptedResponse::Json(200, R"([{"name":"G8","cpu":8,"memory":1,"gpu":"T4"}])"));
  // JSON keeps the raw numbers and gpu, without the X and MB suffixes of the table.
  EXPECT_EQ(Run({"flavor", "-o", "json"}).out,
            "[\n  {\n    \"name\": \"G8\",\n    \"cpu\": 8,\n    \"memory\": 1,\n"
            "    \"gpu\": \"T4\"\n  }\n]\n");
}

TEST_F(AppCommandTest, ImagesShowTheRecordedClock) {
  server_.Enqueue(ScriptedResponse::Json(200,
      R"([{"name":"team/web","tag":"1.0","ctime":"2021-03-04T09:05:07-07:00"},)"
      R"({"name":"old","tag":"0.1"}])"));
  // Ctime is printed as the clock written in the record, not shifted by its -07:00 offset; a
  // record with no ctime prints the zero time.
  EXPECT_EQ(Run({"images"}).out,
            "Name          Tag      Ctime\n"
            "team/web      1.0      2021-03-04 09:05:07\n"
            "old           0.1      0001-01-01 00:00:00\n");
}

class ReleaseFilesTest : public ReleaseCommandTest {
 protected:
  // Declared before dir_ so it is constructed first; members initialise in declaration order, so
  // dir_ can read work_.Path().
  TempDir work_;
  fs::path dir_ = fs::path(work_.Path());
};

TEST_F(ReleaseFilesTest, MkconfigWritesTheTemplate) {
  ProcessResult bad = Run({"release", "mkconfig"});
  // Without -p the path is empty, so the chdir fails and the message quotes the empty path, ending
  // with a trailing space.
  ExpectUsage(bad, "invalid path: \"\", err: chdir : No such file or directory ", "release mkconfig");

  ProcessResult r = Run({"release", "mkconfig", "-p", work_.Path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string written = readFile(dir_ / "tarn.yaml");
  // The printed content is compared with the file read back, tying stdout to what was written to
  // disk.
  EXPECT_EQ(r.out, "write default spec to " + (dir_ / "tarn.yaml").string() +
                       "\n\n-----content-----" + written + "----------\n");
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(written.rfind("\n---\nname: release-name # ", 0), 0u) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 22);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "tarn.yaml").c_str(), &st), 0);
  // A new file gets mode 0600; masking with 07777 drops the file-type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An existing file is overwritten without asking and keeps its mode.
  writeFile(dir_ / "tarn.yaml", "name: mine\n");
  ::chmod((dir_ / "tarn.yaml").c_str(), 0640);
  EXPECT_EQ(Run({"release", "mkconfig", "--path", work_.Path()}).status, 0);
  // The custom text is replaced by the template, but the 0640 set above survives, so an existing
  // file's mode is not reset to 0600.
  EXPECT_EQ(readFile(dir_ / "tarn.yaml"), written);
  ASSERT_EQ(::stat((dir_ / "tarn.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // mkconfig works only on local files and never calls the server.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ReleaseFilesTest, CreateFromTheUntouchedTemplate) {
  server_.Route("POST", "/v1/applications/web/releases", ScriptedResponse::Json(200, ""));
  ASSERT_EQ(Run({"release", "mkconfig", "-p", work_.Path()}).status, 0);
  // -c names a directory; the command reads tarn.yaml inside it.
  ProcessResult r = Run({"release", "create", "web", "-c", work_.Path()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Sent().size(), 1u);
  // The body carries the template's values unchanged, with an empty health_check sent as {}.
  EXPECT_EQ(Sent()[0].body,
            R"({"name":"release-name","image":"you-app:1.0","flavor":"C1M1","port":9100,)"
            R"("health_check":{}})");
  // With no values, Env and LogFilePaths print nothing while Command and Args print [].
  EXPECT_EQ(r.out, "Use the config file of " + (dir_ / "tarn.yaml").string() +
                       "\n"
                       "Build success, Release info:\n"
                       "App:               web\n"
                       "Name:              release-name\n"
                       "Image:             you-app:1.0\n"
                       "Flavor:            C1M1\n"
                       "Desc:              \n"
                       "Env:               \n"
                       "HealthCheck:       {}\n"
                       "LogFilePaths:      \n"
                       "Command:           []\n"
                       "Args:              []\n"
                       "Port:      9100\n");
}

TEST_F(ReleaseFilesTest, CreateShowsEveryField) {
  server_.Route("POST", "/v1/applications/web/releases", ScriptedResponse::Json(200, ""));
  // Keys are matched case-sensitively, so Name is ignored and name: v2 is used; unknown is
  // ignored; the quoted "1" stays a string.
  writeFile(dir_ / "tarn.yaml",
            "Name: ignored\nname: v2\nimage: web:2\nflavor: C2M4\ndesc: second\nunknown: 1\n"
            "health_check:\n  path: /health\n  timeout: 3\n"
            "env:\n  - key: A\n    value: \"1\"\n  - key: B\n    value: two words\n"
            "log_file_paths: [/var/log/web, /tmp/x.log]\n"
            "command: [/bin/sh]\nargs: [-c, echo hi]\n");
  ProcessResult r = Run({"release", "create", "web", "-c", work_.Path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared from "Build success" on, skipping the config-file line; Env, HealthCheck and
  // LogFilePaths print as compact JSON, while Command and Args print as bracketed lists joined
  // with spaces.
  EXPECT_EQ(r.out.substr(r.out.find("Build success")),
            "Build success, Release info:\n"
            "App:               web\n"
            "Name:              v2\n"
            "Image:             web:2\n"
            "Flavor:            C2M4\n"
            "Desc:              second\n"
            "Env:               [{\"key\":\"A\",\"value\":\"1\"},{\"key\":\"B\",\"value\":\"two words\"}]\n"
            "HealthCheck:       {\"path\":\"/health\",\"timeout\":3}\n"
            "LogFilePaths:      [\"/var/log/web\",\"/tmp/x.log\"]\n"
            "Command:           [/bin/sh]\n"
            "Args:              [-c echo hi]\n");
}

TEST_F(ReleaseFilesTest, BadDescriptorsSendNothing) {
  // One descriptor case: the YAML written to tarn.yaml and the stdout expected after the
  // config-file line.
  struct Case {
    const char* name;
    std::string yaml;
    std::string expect_out;  // printed before the error, after the "Use the config file" line
    std::string usage;       // usage message, or empty for a plain failure
  } cases[] = {
      {"not yaml", "name: [unclosed\nimage: x\n", "", ""},
      {"negative port", "name: a\nport: -1\n", "", ""},
      {"text port", "name: a\nport: abc\n", "", ""},
      {"mapping for a list", "name: a\ncommand:\n  run: x\n", "", ""},
      {"relative log path", "name: a\nlog_file_paths: [/abs, logs]\n", "invalid logpath `logs`\n",
       "logpath(s) have to be absolute"},
      {"empty log path", "name: a\nlog_file_paths: [\"\"]\n", "invalid logpath ``\n",
       "logpath(s) have to be absolute"},
  };
  std::string head = "Use the config file of " + (dir_ / "tarn.yaml").string() + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "tarn.yaml", c.yaml);
    ProcessResult r = Run({"release", "create", "web", "-c", work_.Path()});
    // A descriptor that fails to parse or convert exits 1, leaves only the config-file line on
    // stdout and writes an error to stderr.
    if (c.usage.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, head);
      // More than 21 bytes means the 20-character prefix plus a message of at least one character
      // and its newline.
      EXPECT_GT(r.err.size(), 21u);
    } else {
      // A bad log path ends as a usage message with status 0. For logs the compared prefix is head
      // plus 23 bytes for "invalid logpath `logs`" and its newline, 30 for the usage text and 2
      // newlines; /abs passes and is not reported.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.substr(0, head.size() + c.expect_out.size() + c.usage.size() + 2),
                head + c.expect_out + c.usage + "\n\n");
    }
  }
  // None of the cases reaches the server.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ReleaseFilesTest, ConfigMustNameADirectoryHoldingTarnYaml) {
  // Only the exact name tarn.yaml is looked for, so tarn.yml in the directory counts as missing.
  writeFile(dir_ / "tarn.yml", "name: a\n");
  ProcessResult r = Run({"release", "create", "web", "-c", work_.Path()});
  std::string head = "Use the config file of " + (dir_ / "tarn.yaml").string() + "\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // Rebuilds the result with the head line cut from stdout so ExpectUsage sees only the usage
  // part.
  ExpectUsage({r.status, r.out.substr(head.size()), r.err},
              "Missing tarn.yaml, run `" + std::string(ZEPHCTL_BIN) +
                  " release --mkconfig <path>` to generate one.",
              "release create");

  writeFile(dir_ / "tarn.yaml", "name: a\n");
  // -c naming the file itself fails at chdir with ENOTDIR.
  ExpectFailure(Run({"release", "create", "web", "-c", (dir_ / "tarn.yaml").string()}),
                "chdir " + (dir_ / "tarn.yaml").string() + ": Not a directory");
  // With no -c the directory is empty, so chdir fails before the file is read.
  ExpectFailure(Run({"release", "create", "web"}), "chdir : No such file or directory");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ReleaseCommandTest, ListTable) {
  server_.Enqueue(ScriptedResponse::Json(200,
      R"([{"name":"v2","image":"web:2","flavor":"C2M4","desc":"d","port":8080,)"
      R"("ctime":"2021-03-04T09:05:07+08:00","command":["/bin/sh"],"args":["-c","x y"],)"
      R"("health_check":{"path":"/h"},"env":[{"key":"A","value":"1"}],"log_file_paths":["/l"]},)"
      R"({"name":"v1","image":"web:1","flavor":"C1M1","ctime":"2021-03-03T09:05:07Z"}])"));
  ProcessResult r = Run({"release", "list", "web"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Widths are the longest of header and cells plus 6: {"path":"/h"} is 13 characters, so
  // HealthCheck is 19 wide. Missing fields print as empty, 0 or [], and Env prints as [{A 1}] here
  // rather than as JSON.
  EXPECT_EQ(r.out,
            "Name      Image      Flavor      Desc      Port      HealthCheck        LogFilePaths      "
            "Env          Command        Args          Ctime\n"
            "v2        web:2      C2M4        d         8080      {\"path\":\"/h\"}      [/l]              "
            "[{A 1}]      [/bin/sh]      [-c x y]      2021-03-04 09:05:07\n"
            "v1        web:1      C1M1                  0                            []                "
            "[]           []             []            2021-03-03 09:05:07\n");

  server_.Enqueue(ScriptedResponse::Json(200, "[]"));
  // With no rows, every column is its header plus 6.
  EXPECT_EQ(Run({"release", "list", "web"}).out,
            "Name      Image      Flavor      Desc      Port      HealthCheck      LogFilePaths      "
            "Env      Command      Args      Ctime\n");
}

}  // namespace
}  // namespace zeph::testing
