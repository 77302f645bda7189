// Store: named configurations of applications.
#include "base/json_text.h"
#include "zephd/store.h"

namespace zeph::zephd {

namespace {

// Encodes the key/value map as a flat JSON object of strings, such as {"a":"1"}. readConfig
// accepts only that shape back.
std::string dataJson(const TextMap& data) {
  api::Json j = api::Json::object();
  for (const auto& [k, v] : data) j[k] = v;
  return EncodeJson(j);
}

// Columns are expected in the order name, data, overrides, ctime, utime, which both SELECTs below
// follow.
Error readConfig(const Stmt& s, api::AppConfig* out) {
  out->Name = s.Text(0);
  api::Json data = api::Json::parse(s.Text(1), nullptr, false);
  api::Json overrides = api::Json::parse(s.Text(2), nullptr, false);
  // data must be an object whose values are all strings. overrides only has to parse here, and its
  // shape is checked by FromJson.
  if (data.is_discarded() || !data.is_object() || overrides.is_discarded()) {
    return Errorf("stored configuration " + out->Name + " is damaged");
  }
  out->Data.clear();
  out->Data.MakePresent();
  for (const auto& [k, v] : data.items()) {
    if (!v.is_string()) return Errorf("stored configuration " + out->Name + " is damaged");
    out->Data[k] = v.get<std::string>();
  }
  if (Error err = api::FromJson(overrides, &out->Overrides)) return err;
  out->CreateAt = FromUnixNanos(s.Int(3));
  out->UpdateAt = FromUnixNanos(s.Int(4));
  return nullptr;
}

}  // namespace

Error Store::CreateConfig(int64_t app_id, const api::AppConfig& c) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare("INSERT INTO configs(app_id, name, data, overrides, ctime, utime) "
                        "VALUES(?, ?, ?, ?, ?, ?)");
  s.Bind(app_id).Bind(c.Name).Bind(dataJson(c.Data)).Bind(EncodeJson(api::ToJson(c.Overrides)));
  // Both times come from the caller, not the clock.
  if (Error err = s.Bind(ToUnixNanos(c.CreateAt)).Bind(ToUnixNanos(c.UpdateAt)).Run()) return err;
  return tx.Commit();
}

Error Store::UpdateConfig(int64_t app_id, const api::AppConfig& c) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  // Leaves ctime alone. A name that does not exist changes no rows and still commits without an
  // error.
  Stmt s = db_->Prepare("UPDATE configs SET data = ?, overrides = ?, utime = ? "
                        "WHERE app_id = ? AND name = ?");
  s.Bind(dataJson(c.Data)).Bind(EncodeJson(api::ToJson(c.Overrides)));
  if (Error err = s.Bind(ToUnixNanos(c.UpdateAt)).Bind(app_id).Bind(c.Name).Run()) return err;
  return tx.Commit();
}

Error Store::ListConfigs(int64_t app_id, std::vector<api::AppConfig>* out) {
  out->clear();
  Stmt s = db_->Prepare("SELECT name, data, overrides, ctime, utime FROM configs "
                        "WHERE app_id = ? ORDER BY name");
  s.Bind(app_id);
  while (s.Next()) {
    api::AppConfig c;
    // A damaged row ends the listing with its error, and `out` keeps the configurations read
    // before it.
    if (Error err = readConfig(s, &c)) return err;
    out->push_back(std::move(c));
  }
  return s.Err();
}

Error Store::FindConfig(int64_t app_id, const std::string& name,
                        std::optional<api::AppConfig>* out) {
  out->reset();
  Stmt s = db_->Prepare("SELECT name, data, overrides, ctime, utime FROM configs "
                        "WHERE app_id = ? AND name = ?");
  if (s.Bind(app_id).Bind(name).Next()) {
    api::AppConfig c;
    if (Error err = readConfig(s, &c)) return err;
    *out = std::move(c);
  }
  return s.Err();
}

Error Store::DeleteConfig(int64_t app_id, const std::string& name, bool* found) {
  Tx tx(db_.get());
  if (tx.Err()) return tx.Err();
  Stmt s = db_->Prepare("DELETE FROM configs WHERE app_id = ? AND name = ?");
  // Changes() is read inside the transaction, straight after the DELETE, so it counts this
  // statement's rows.
  if (Error err = s.Bind(app_id).Bind(name).Run()) return err;
  *found = db_->Changes() > 0;
  return tx.Commit();
}

}  // namespace zeph::zephd
