// zephd from the bytes a connection delivers to the answer: the HTTP reading of a session, the
// signature check, routing and every handler, on a real store with the recording runtime.
//
// Input: the bytes of one request. So that the fuzzer gets past the signature, a request whose
// Authorization value is the word "sign" gets the valid signature of the fuzz account instead.
//
// Every request meets the same world, so that an input does the same on every run: the fuzz
// account owns the application "web" with the release "r1", the deployment "d1" of two instances
// "i1" and "i2" in region z0, an entry there and the configuration "c". Whatever a request
// changes is undone before the next one: the database is put back from a copy taken once.
#include <sqlite3.h>

#include <string>

#include "api/signature.h"
#include "fuzz_scratch.h"
#include "zephd/auth.h"
#include "zephd/server.h"
#include "zephd/url.h"

namespace {

using namespace zeph;

void SignInPlace(zephd::Request* req) {
  for (auto& [name, value] : req->headers) {
    if (!zephd::EqualsIgnoreCase(name, "Authorization") || value != "sign") continue;
    std::string_view target = req->target;
    std::string_view raw_path = target.substr(0, target.find('?'));
    std::string_view raw_query =
        raw_path.size() == target.size() ? "" : target.substr(raw_path.size() + 1);
    auto decoded_path = zephd::PercentDecode(raw_path, false);
    if (!decoded_path) return;
    value = api::AuthorizationValue(fuzz::kAccessKey, fuzz::kSecretKey,
                                    zephd::ReceivedSignParts(*req, *decoded_path, raw_query));
    return;
  }
}

bool HasHeader(const zephd::Response& r, std::string_view name) { return !r.Header(name).empty(); }

// A signed request of the fuzz account with a JSON body.
std::string Signed(const std::string& method, const std::string& target, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: " + fuzz::kServedHost + "\r\n"
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nAuthorization: sign\r\n\r\n" + body;
}

void Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    fuzz::Fail(sql, message ? message : "");
  }
}

void Copy(sqlite3* from, sqlite3* to) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (b == nullptr || sqlite3_backup_step(b, -1) != SQLITE_DONE) {
    fuzz::Fail("database copy", sqlite3_errmsg(to));
  }
  sqlite3_backup_finish(b);
}

class World {
 public:
  explicit World(zephd::Service& svc) {
    const std::string web = "/v1/applications/web";
    for (const std::string& request :
         {Signed("POST", "/v1/applications", R"({"name":"web","desc":"front"})"),
          Signed("POST", web + "/releases",
                 R"({"name":"r1","image":"web:v1","flavor":"C1M1","port":8080,)"
                 R"("env":[{"key":"K","value":"V"}],"health_check":{"path":"/h","timeout":3}})"),
          Signed("POST", web + "/deployments", R"({"release":"r1","region":"z0","replicas":2})"),
          Signed("POST", web + "/entries", R"({"region":"z0","service":{"default_permit":[1],)"
                 R"("policies":[{"path_pattern":"/a","accesses":[{"uids":[7],"access":true}]}]}})"),
          Signed("POST", web + "/configs", R"({"name":"c","data":{"a":"1"}})")}) {
      zephd::Request req;
      zephd::Response answer;
      if (zephd::ReadRequest(request, svc.settings, &req, &answer) != zephd::ReadOutcome::kRequest) {
        fuzz::Fail("world request", request);
      }
      SignInPlace(&req);
      answer = zephd::handle(req, svc);
      if (answer.status >= 300) fuzz::Fail("world request", request + "\n" + answer.body);
    }
    std::string path = fuzz::ScratchDir() + "/zephd.db";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_open(":memory:", &copy_) != SQLITE_OK) {
      fuzz::Fail("open", path);
    }
    // Identifiers a fuzzer can find in place of random ones.
    Exec(db_,
         "PRAGMA foreign_keys=OFF; BEGIN;"
         "UPDATE instances SET deployment_id = 'd1';"
         "UPDATE deployments SET id = 'd1';"
         "UPDATE instances SET id = CASE WHEN rowid = (SELECT min(rowid) FROM instances)"
         " THEN 'i1' ELSE 'i2' END;"
         "COMMIT;");
    Copy(db_, copy_);
    if (sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &data_version_, nullptr) != SQLITE_OK) {
      fuzz::Fail("prepare", sqlite3_errmsg(db_));
    }
    seen_ = DataVersion();
  }

  // Puts the database back when a request has written to it.
  void Restore() {
    if (DataVersion() == seen_) return;
    Copy(copy_, db_);
    seen_ = DataVersion();
  }

 private:
  // Changes with every write of another connection (the service's).
  int64_t DataVersion() {
    if (sqlite3_step(data_version_) != SQLITE_ROW) fuzz::Fail("data_version", sqlite3_errmsg(db_));
    int64_t version = sqlite3_column_int64(data_version_, 0);
    sqlite3_reset(data_version_);  // holds no read transaction between requests
    return version;
  }

  sqlite3* db_ = nullptr;
  sqlite3* copy_ = nullptr;
  sqlite3_stmt* data_version_ = nullptr;
  int64_t seen_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephd::Service& svc = fuzz::FuzzService();
  static World world(svc);
  world.Restore();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zephd::Request req;
  zephd::Response answer;
  switch (zephd::ReadRequest(bytes, svc.settings, &req, &answer)) {
    case zephd::ReadOutcome::kIncomplete: return 0;
    case zephd::ReadOutcome::kRefused:
      FUZZ_CHECK(answer.status >= 400 && answer.status < 500,
                 "a refusal with status " + std::to_string(answer.status));
      return 0;
    case zephd::ReadOutcome::kRequest: break;
  }
  SignInPlace(&req);
  answer = zephd::handle(req, svc);
  FUZZ_CHECK(answer.status >= 200 && answer.status < 600,
             "status " + std::to_string(answer.status));
  FUZZ_CHECK(HasHeader(answer, "X-Reqid"), "an answer without X-Reqid");
  if (answer.status >= 400) {
    // Error answers are JSON records with the error word and its description.
    FUZZ_CHECK(answer.Header("Content-Type") == "application/json",
               "error answer of type " + std::string(answer.Header("Content-Type")));
    auto j = nlohmann::json::parse(answer.body, nullptr, false);
    FUZZ_CHECK(j.is_object() && j["error"].is_string() && j["desc"].is_string(),
               "error answer body " + answer.body);
  }
  // A server crash aside, an internal error is a fault too: every input gets a proper answer.
  FUZZ_CHECK(answer.status != 500, "internal error: " + answer.body);
  return 0;
}
