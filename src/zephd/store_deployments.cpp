// Store: deployments, instances and entries.
#include "base/json_text.h"
#include "zephd/store.h"

namespace zeph::zephd {

namespace {

Error insertInstances(Db* db, const std::vector<InstanceRow>& rows) {
  for (const InstanceRow& r : rows) {
    // Prepare returns the one cached statement for this text. Declaring `s` inside the loop
    // destroys and resets it before the next iteration binds again from parameter 1.
    Stmt s = db->Prepare("INSERT INTO instances(id, deployment_id, release, status, ips, ctime) "
                         "VALUES(?, ?, ?, ?, ?, ?)");
    s.Bind(r.inst.ID).Bind(r.deployment_id).Bind(r.release).Bind(r.inst.Status).Bind(r.inst.IPs);
    if (Error err = s.Bind(ToUnixNanos(r.inst.Ctime)).Run()) return err;
  }
  return nullptr;
}

std::string accessJson(const std::optional<api::AccessControl>& ac) {
  // An absent rule is stored as the JSON text null, because the columns are NOT NULL.
  // accessFromJson turns it back into an empty optional.
  return ac ? EncodeJson(api::ToJson(*ac)) : "null";
}

Error accessFromJson(const std::string& text, std::optional<api::AccessControl>* out) {
  out->reset();
  api::Json j = api::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return Errorf("stored access rules are not JSON");
  if (j.is_null()) return nullptr;
  api::AccessControl ac;
  if (Error err = api::FromJson(j, &ac)) return err;
  *out = std::move(ac);
  return nullptr;
}

// Columns read by every deployment query, in this order.
#define DEPLOYMENT_COLUMNS \
  "app_id, id, release, region, replicas, updated_replicas, ready_replicas, ctime"

// The indexes follow the order of DEPLOYMENT_COLUMNS, which the insert and both selects splice in
// through literal concatenation.
DeploymentRow readDeployment(const Stmt& s) {
  DeploymentRow row;
  row.app_id = s.Int(0);
  row.dep.ID = s.Text(1);
  row.dep.Release = s.Text(2);
  row.dep.Region = s.Text(3);
  // Counts are written through an int64 cast and read back through a uint64 cast, so values up to
  // INT64_MAX round-trip.
  row.dep.Replicas = static_cast<uint64_t>(s.Int(4));
  row.dep.Status.UpdatedReplicas = static_cast<uint64_t>(s.Int(5));
  row.dep.Status.ReadyReplicas = static_cast<uint64_t>(s.Int(6));
  row.dep.Ctime = FromUnixNanos(s.Int(7));
  return row;
}

InstanceRow readInstance(const Stmt& s) {
  InstanceRow row;
  row.inst.ID = s.Text(0);
  row.deployment_id = s.Text(1);
  row.release = s.Text(2);
  row.inst.Status = s.Text(3);
  row.inst.IPs = s.Text(4);
  row.inst.Ctime = FromUnixNanos(s.Int(5));
  return row;
}

}  // namespace

Error Store::CreateDeployment(const DeploymentRow& row, const std::vector<InstanceRow>& instances,
                              const api::EntryItem& entry) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  {
    // Each statement sits in its own block so it is reset before the next one runs. All of them
    // commit or vanish together.
    Stmt s = db_->Prepare("INSERT INTO deployments(" DEPLOYMENT_COLUMNS
                          ") VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    const auto& d = row.dep;
    s.Bind(row.app_id).Bind(d.ID).Bind(d.Release).Bind(d.Region);
    s.Bind(static_cast<int64_t>(d.Replicas)).Bind(static_cast<int64_t>(d.Status.UpdatedReplicas));
    s.Bind(static_cast<int64_t>(d.Status.ReadyReplicas)).Bind(ToUnixNanos(d.Ctime));
    if (Error err = s.Run()) return err;
  }
  if (Error err = insertInstances(db_.get(), instances)) return err;
  {
    // OR IGNORE keeps an existing entry for this application and region unchanged. It also skips
    // the row silently when another application already holds the domain.
    Stmt s = db_->Prepare("INSERT OR IGNORE INTO entries(app_id, region, domain, service, async, "
                          "ctime) VALUES(?, ?, ?, ?, ?, ?)");
    s.Bind(row.app_id).Bind(entry.Region).Bind(entry.Domain).Bind(accessJson(entry.Service));
    if (Error err = s.Bind(accessJson(entry.Async)).Bind(ToUnixNanos(entry.Ctime)).Run()) {
      return err;
    }
  }
  return tx.Commit();
}

Error Store::UpdateDeployment(const DeploymentRow& row, const std::vector<InstanceRow>& added,
                              const std::vector<std::string>& removed) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  {
    // app_id, region and ctime are never changed after creation.
    Stmt s = db_->Prepare("UPDATE deployments SET release = ?, replicas = ?, "
                          "updated_replicas = ?, ready_replicas = ? WHERE id = ?");
    const auto& d = row.dep;
    s.Bind(d.Release).Bind(static_cast<int64_t>(d.Replicas));
    s.Bind(static_cast<int64_t>(d.Status.UpdatedReplicas));
    if (Error err = s.Bind(static_cast<int64_t>(d.Status.ReadyReplicas)).Bind(d.ID).Run()) {
      return err;
    }
  }
  // Removals run before additions, so an id listed in both is deleted and then inserted afresh
  // without a primary key clash.
  for (const std::string& id : removed) {
    Stmt s = db_->Prepare("DELETE FROM instances WHERE id = ?");
    if (Error err = s.Bind(id).Run()) return err;
  }
  if (Error err = insertInstances(db_.get(), added)) return err;
  return tx.Commit();
}

Error Store::DeleteDeployment(const std::string& id) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  // The schema declares ON DELETE CASCADE from instances to deployments.
  Stmt s = db_->Prepare("DELETE FROM deployments WHERE id = ?");
  if (Error err = s.Bind(id).Run()) return err;
  return tx.Commit();
}

Error Store::ListDeployments(int64_t app_id, const std::string& region,
                             std::vector<DeploymentRow>* out) {
  out->clear();
  Stmt s = db_->Prepare("SELECT " DEPLOYMENT_COLUMNS " FROM deployments "
                        "WHERE app_id = ? AND (? = '' OR region = ?) ORDER BY ctime, id");
  s.Bind(app_id).Bind(region).Bind(region);
  while (s.Next()) out->push_back(readDeployment(s));
  return s.Err();
}

Error Store::FindDeployment(int64_t app_id, const std::string& id,
                            std::optional<DeploymentRow>* out) {
  out->reset();
  Stmt s = db_->Prepare("SELECT " DEPLOYMENT_COLUMNS
                        " FROM deployments WHERE app_id = ? AND id = ?");
  if (s.Bind(app_id).Bind(id).Next()) *out = readDeployment(s);
  return s.Err();
}

Error Store::ListInstances(const std::string& deployment_id, std::vector<InstanceRow>* out) {
  out->clear();
  Stmt s = db_->Prepare("SELECT id, deployment_id, release, status, ips, ctime FROM instances "
                        "WHERE deployment_id = ? ORDER BY ctime, id");
  s.Bind(deployment_id);
  while (s.Next()) out->push_back(readInstance(s));
  return s.Err();
}

Error Store::ListAppInstances(int64_t app_id, std::vector<InstanceRow>* out) {
  out->clear();
  Stmt s = db_->Prepare(
      "SELECT i.id, i.deployment_id, i.release, i.status, i.ips, i.ctime FROM instances i "
      "JOIN deployments d ON d.id = i.deployment_id WHERE d.app_id = ? ORDER BY i.ctime, i.id");
  s.Bind(app_id);
  while (s.Next()) out->push_back(readInstance(s));
  return s.Err();
}

Error Store::ListAllInstances(std::vector<InstanceRow>* out) {
  out->clear();
  Stmt s = db_->Prepare("SELECT id, deployment_id, release, status, ips, ctime FROM instances "
                        "ORDER BY ctime, id");
  while (s.Next()) out->push_back(readInstance(s));
  return s.Err();
}

Error Store::SetInstanceStatus(const std::string& id, const std::string& status) {
  // A single statement without Tx runs in SQLite's autocommit. An unknown id changes nothing and
  // returns no error.
  Stmt s = db_->Prepare("UPDATE instances SET status = ? WHERE id = ?");
  return s.Bind(status).Bind(id).Run();
}

// ---- entries ----

Error Store::PutEntry(int64_t app_id, const api::EntryItem& e) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare(
      "INSERT INTO entries(app_id, region, domain, service, async, ctime) VALUES(?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(app_id, region) DO UPDATE SET service = excluded.service, "
      "async = excluded.async");
  s.Bind(app_id).Bind(e.Region).Bind(e.Domain).Bind(accessJson(e.Service));
  if (Error err = s.Bind(accessJson(e.Async)).Bind(ToUnixNanos(e.Ctime)).Run()) return err;
  return tx.Commit();
}

Error Store::ListEntries(int64_t app_id, const std::string& region,
                         std::vector<api::EntryItem>* out) {
  out->clear();
  Stmt s = db_->Prepare(
      "SELECT a.name, e.region, e.domain, e.service, e.async, e.ctime FROM entries e "
      "JOIN applications a ON a.id = e.app_id WHERE e.app_id = ? AND (? = '' OR e.region = ?) "
      "ORDER BY e.ctime, e.region");
  s.Bind(app_id).Bind(region).Bind(region);
  while (s.Next()) {
    api::EntryItem e;
    e.Application = s.Text(0);
    e.Region = s.Text(1);
    e.Domain = s.Text(2);
    // Rules that fail to decode abort the listing with their error.
    if (Error err = accessFromJson(s.Text(3), &e.Service)) return err;
    if (Error err = accessFromJson(s.Text(4), &e.Async)) return err;
    e.Ctime = FromUnixNanos(s.Int(5));
    out->push_back(std::move(e));
  }
  return s.Err();
}

Error Store::DeleteEntry(int64_t app_id, const std::string& region, bool* found) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare("DELETE FROM entries WHERE app_id = ? AND region = ?");
  if (Error err = s.Bind(app_id).Bind(region).Run()) return err;
  *found = db_->Changes() > 0;
  return tx.Commit();
}

}  // namespace zeph::zephd
