// Store: opening, schema versions, accounts, applications and releases.
#include "zephd/store.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/json_text.h"

namespace zeph::zephd {

namespace {

// Schema steps, applied in order; step i brings the database from version i to i + 1.
const char* const kSchemaSteps[] = {
    R"sql(
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  access_key TEXT NOT NULL UNIQUE,
  secret_key TEXT NOT NULL,
  ctime INTEGER NOT NULL);
CREATE TABLE applications(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL UNIQUE,
  desc TEXT NOT NULL,
  fop TEXT NOT NULL,
  ctime INTEGER NOT NULL);
CREATE TABLE releases(
  app_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  record TEXT NOT NULL,
  ctime INTEGER NOT NULL,
  PRIMARY KEY(app_id, name));
CREATE TABLE deployments(
  id TEXT PRIMARY KEY,
  app_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  region TEXT NOT NULL,
  replicas INTEGER NOT NULL,
  updated_replicas INTEGER NOT NULL,
  ready_replicas INTEGER NOT NULL,
  ctime INTEGER NOT NULL);
CREATE INDEX deployments_app ON deployments(app_id, region);
CREATE TABLE instances(
  id TEXT PRIMARY KEY,
  deployment_id TEXT NOT NULL REFERENCES deployments(id) ON DELETE CASCADE,
  release TEXT NOT NULL,
  status TEXT NOT NULL,
  ips TEXT NOT NULL,
  ctime INTEGER NOT NULL);
CREATE INDEX instances_deployment ON instances(deployment_id);
CREATE TABLE entries(
  app_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  region TEXT NOT NULL,
  domain TEXT NOT NULL UNIQUE,
  service TEXT NOT NULL,
  async TEXT NOT NULL,
  ctime INTEGER NOT NULL,
  PRIMARY KEY(app_id, region));
CREATE TABLE configs(
  app_id INTEGER NOT NULL REFERENCES applications(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  data TEXT NOT NULL,
  overrides TEXT NOT NULL,
  ctime INTEGER NOT NULL,
  utime INTEGER NOT NULL,
  PRIMARY KEY(app_id, name));
)sql",
};

// The element count of the schema steps, which the static_assert ties to Store::kSchemaVersion;
// adding a step without raising the version, or the reverse, stops the build. kSetVersion is
// indexed by the same step number and holds the text for version v + 1, so it must grow alongside.
constexpr int kStepCount = sizeof(kSchemaSteps) / sizeof(kSchemaSteps[0]);
static_assert(kStepCount == Store::kSchemaVersion);

// The user_version pragma cannot take a bound parameter; the texts are fixed per version.
const char* const kSetVersion[] = {"PRAGMA user_version=1"};

}  // namespace

// For example, 1700000000 s and 123456789 ns give 1700000000123456789. The product fits int64 only
// for seconds within about ±9.2e9, which is roughly the years 1677 to 2262.
int64_t ToUnixNanos(const Timestamp& t) { return t.unix_sec * 1000000000 + t.nsec; }

Timestamp FromUnixNanos(int64_t ns) {
  // C++ division truncates toward zero, so a negative input leaves a negative remainder. The
  // fix-up below moves it into 0..999999999: ns = -1 gives sec 0 and rem -1, which becomes sec -1
  // and rem 999999999.
  int64_t sec = ns / 1000000000, rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  return Timestamp::FromUnix(sec, static_cast<int32_t>(rem));
}

// IsConstraint compares only the low byte of the code, so the extended foreign-key code would also
// count. That code is excluded here, so that a missing parent row is not reported as an existing
// object.
bool IsDuplicate(const Error& err) {
  auto sql = As<SqlError>(err);
  return sql && sql->Code() != SQLITE_CONSTRAINT_FOREIGNKEY && sql->IsConstraint();
}

Error Store::Open(const std::string& dir, std::unique_ptr<Store>* out) {
  // The database always lives under this fixed name in `dir`.
  std::string path = dir + "/zephd.db";
  // Create the file ourselves so that it is never readable by others, whatever the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("cannot create " + path);
  ::close(fd);
  std::unique_ptr<Db> db;
  // The file exists by now with mode 0600, so Db::Open only opens it and sets the connection up.
  if (Error err = Db::Open(path, &db)) return err;
  // The constructor is private, so std::make_unique cannot reach it and plain new is used.
  std::unique_ptr<Store> store(new Store(std::move(db)));
  // A failed migration is returned with the path added, and `out` is left untouched.
  if (Error err = store->migrate()) return Wrap(err, "schema of " + path);
  *out = std::move(store);
  return nullptr;
}

Error Store::migrate() {
  // The version read and every step share one write transaction. A failure part way returns before
  // Commit, so no half-built schema with a raised user_version is kept.
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  int64_t version = 0;
  {
    // A fresh database reports user_version 0, so every step runs. The inner block ends this
    // statement before Exec runs.
    Stmt s = db_->Prepare("PRAGMA user_version");
    if (s.Next()) version = s.Int(0);
    if (s.Err()) return s.Err();
  }
  if (version > kSchemaVersion) {
    return Errorf("database schema version " + std::to_string(version) +
                  " is newer than this zephd supports (" + std::to_string(kSchemaVersion) + ")");
  }
  for (int64_t v = version; v < kSchemaVersion; ++v) {
    if (Error err = db_->Exec(kSchemaSteps[v])) return err;
    if (Error err = db_->Exec(kSetVersion[v])) return err;
  }
  return tx.Commit();
}

// ---- accounts ----

Error Store::AddAccount(Account* a) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare(
      "INSERT INTO accounts(name, access_key, secret_key, ctime) VALUES(?, ?, ?, ?)");
  // A second account with the same name or access key fails here with a constraint error, which
  // IsDuplicate recognises.
  s.Bind(a->name).Bind(a->access_key).Bind(a->secret_key).Bind(ToUnixNanos(Timestamp::Now()));
  if (Error err = s.Run()) return err;
  // id is INTEGER PRIMARY KEY and so an alias of the rowid. Reading the last insert rowid on this
  // connection, before the commit, yields the new account's id.
  a->id = sqlite3_last_insert_rowid(db_->Handle());
  return tx.Commit();
}

Error Store::ListAccounts(std::vector<Account>* out) {
  out->clear();
  // secret_key is not selected, so listed accounts carry an empty secret.
  Stmt s = db_->Prepare("SELECT id, name, access_key FROM accounts ORDER BY name");
  while (s.Next()) out->push_back(Account{s.Int(0), s.Text(1), s.Text(2), ""});
  return s.Err();
}

Error Store::RemoveAccount(const std::string& name, bool* found) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  // The count and the delete run in one BEGIN IMMEDIATE transaction, so no writer can add an
  // application between the check and the removal. For an unknown name the subquery yields NULL
  // and the count is 0.
  int64_t apps = 0;
  {
    Stmt s = db_->Prepare(
        "SELECT count(*) FROM applications WHERE account_id = (SELECT id FROM accounts WHERE "
        "name = ?)");
    if (s.Bind(name).Next()) apps = s.Int(0);
    if (s.Err()) return s.Err();
  }
  if (apps > 0) {
    return Errorf("account " + name + " still owns " + std::to_string(apps) +
                  " application(s); unregister them first");
  }
  // An unknown name deletes no rows, which gives *found = false and still a successful commit.
  Stmt s = db_->Prepare("DELETE FROM accounts WHERE name = ?");
  if (Error err = s.Bind(name).Run()) return err;
  *found = db_->Changes() > 0;
  return tx.Commit();
}

Error Store::FindAccountByKey(const std::string& access_key, std::optional<Account>* out) {
  out->reset();
  // access_key is UNIQUE, so at most one row matches. With none, `out` stays empty and the result
  // is Err(), which is null when nothing failed.
  Stmt s = db_->Prepare("SELECT id, name, access_key, secret_key FROM accounts "
                        "WHERE access_key = ?");
  if (s.Bind(access_key).Next()) *out = Account{s.Int(0), s.Text(1), s.Text(2), s.Text(3)};
  return s.Err();
}

Error Store::CountAccounts(int64_t* out) {
  Stmt s = db_->Prepare("SELECT count(*) FROM accounts");
  *out = s.Next() ? s.Int(0) : 0;
  return s.Err();
}

// ---- applications ----

Error Store::CreateApp(int64_t account_id, const api::ApplicationInfo& app) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare(
      "INSERT INTO applications(account_id, name, desc, fop, ctime) VALUES(?, ?, ?, ?, ?)");
  // Names are UNIQUE across all accounts, so a name used by another account also fails as a
  // duplicate.
  s.Bind(account_id).Bind(app.Name).Bind(app.Desc).Bind(app.Fop);
  if (Error err = s.Bind(ToUnixNanos(Timestamp::Now())).Run()) return err;
  return tx.Commit();
}

Error Store::ListApps(int64_t account_id, std::vector<api::ApplicationInfo>* out) {
  out->clear();
  // id breaks ties between applications created in the same nanosecond, keeping the order stable.
  Stmt s = db_->Prepare(
      "SELECT name, desc, fop FROM applications WHERE account_id = ? ORDER BY ctime, id");
  s.Bind(account_id);
  while (s.Next()) out->push_back(api::ApplicationInfo{s.Text(0), s.Text(1), s.Text(2)});
  return s.Err();
}

Error Store::FindApp(int64_t account_id, const std::string& name, std::optional<AppRow>* out) {
  out->reset();
  // Filtering by account_id as well hides another account's application of the same name.
  Stmt s = db_->Prepare("SELECT id, name, desc, fop FROM applications "
                        "WHERE account_id = ? AND name = ?");
  if (s.Bind(account_id).Bind(name).Next()) {
    *out = AppRow{s.Int(0), account_id, api::ApplicationInfo{s.Text(1), s.Text(2), s.Text(3)}};
  }
  return s.Err();
}

Error Store::DeleteApp(int64_t app_id) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  // Releases, deployments (and so instances), entries and configurations go by cascade.
  Stmt s = db_->Prepare("DELETE FROM applications WHERE id = ?");
  if (Error err = s.Bind(app_id).Run()) return err;
  return tx.Commit();
}

// ---- releases ----

Error Store::CreateRelease(int64_t app_id, const api::Release& release) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare("INSERT INTO releases(app_id, name, record, ctime) VALUES(?, ?, ?, ?)");
  // The whole release is stored as one JSON record. Its name is repeated in a column so the
  // (app_id, name) primary key can reject a second release of that name. ctime is the release's
  // own time, not the time of insertion.
  s.Bind(app_id).Bind(release.Name).Bind(EncodeJson(api::ToJson(release)));
  if (Error err = s.Bind(ToUnixNanos(release.Ctime)).Run()) return err;
  return tx.Commit();
}

static Error decodeRelease(const std::string& text, api::Release* out) {
  // The third argument turns exceptions off, so unparsable text yields a discarded value instead
  // of throwing.
  api::Json j = api::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return Errorf("stored release is not JSON");
  return api::FromJson(j, out);
}

Error Store::ListReleases(int64_t app_id, std::vector<api::Release>* out) {
  out->clear();
  Stmt s = db_->Prepare("SELECT record FROM releases WHERE app_id = ? ORDER BY ctime, name");
  s.Bind(app_id);
  while (s.Next()) {
    api::Release r;
    // One damaged record fails the whole call, and `out` keeps the releases decoded before it.
    if (Error err = decodeRelease(s.Text(0), &r)) return err;
    out->push_back(std::move(r));
  }
  return s.Err();
}

Error Store::FindRelease(int64_t app_id, const std::string& name,
                         std::optional<api::Release>* out) {
  out->reset();
  Stmt s = db_->Prepare("SELECT record FROM releases WHERE app_id = ? AND name = ?");
  if (s.Bind(app_id).Bind(name).Next()) {
    api::Release r;
    if (Error err = decodeRelease(s.Text(0), &r)) return err;
    *out = std::move(r);
  }
  return s.Err();
}

}  // namespace zeph::zephd
