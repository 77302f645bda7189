// The store: durability across reopening, schema versions, the catalogue file.
#include "zephd/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "support/scoped_env.h"
#include "zephd/catalogue.h"

namespace zeph::zephd {
namespace {

using testing::TempDir;

TEST(ZephdStore, KeepsStateAcrossReopeningAndIsPrivate) {
  TempDir dir;
  {
    std::unique_ptr<Store> s;
    ASSERT_EQ(Store::Open(dir.Path(), &s), nullptr);
    Account a{0, "alice", "AK1", "SK1"};
    ASSERT_EQ(s->AddAccount(&a), nullptr);
    ASSERT_EQ(s->CreateApp(a.id, {"web", "d", ""}), nullptr);
    api::Release r;
    r.Name = "r1";
    r.Image = "web:1";
    r.Ctime = Timestamp::FromUnix(1700000000, 123456789);
    // App id 1 holds because "web" is the first row of a fresh applications table.
    ASSERT_EQ(s->CreateRelease(1, r), nullptr);
    Account dup{0, "alice", "AK2", "SK2"};
    // Same name, new keys: only the UNIQUE name clashes, and that must read as a duplicate.
    EXPECT_TRUE(IsDuplicate(s->AddAccount(&dup)));
  }
  std::unique_ptr<Store> s;
  ASSERT_EQ(Store::Open(dir.Path(), &s), nullptr);
  std::optional<Account> a;
  ASSERT_EQ(s->FindAccountByKey("AK1", &a), nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->secret_key, "SK1");
  std::optional<AppRow> app;
  ASSERT_EQ(s->FindApp(a->id, "web", &app), nullptr);
  ASSERT_TRUE(app);
  std::optional<api::Release> r;
  ASSERT_EQ(s->FindRelease(app->id, "r1", &r), nullptr);
  ASSERT_TRUE(r);
  // The nanoseconds survive the JSON record and the reopening.
  EXPECT_EQ(r->Ctime.nsec, 123456789);

  // An account that owns applications is not removed.
  bool found = false;
  // alice still owns "web", so removal is refused.
  EXPECT_NE(s->RemoveAccount("alice", &found), nullptr);
  struct stat st;
  ASSERT_EQ(::stat((dir.Path() + "/zephd.db").c_str(), &st), 0);
  // 0600 leaves no group or other bits, whatever the process umask.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(ZephdStore, RefusesADatabaseFromANewerVersion) {
  TempDir dir;
  {
    std::unique_ptr<Store> s;
    ASSERT_EQ(Store::Open(dir.Path(), &s), nullptr);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.Path() + "/zephd.db").c_str(), &db), SQLITE_OK);
  // 99 is above kSchemaVersion, so the next Open must refuse the file instead of migrating it.
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::unique_ptr<Store> s;
  Error err = Store::Open(dir.Path(), &s);
  ASSERT_NE(err, nullptr);
  // The refusal names the cause; only the word "newer" is checked.
  EXPECT_NE(ErrorText(err).find("newer"), std::string::npos);
}

TEST(ZephdCatalogue, WrittenOnFirstStartThenReadAsEdited) {
  TempDir dir;
  Catalogue c;
  // With no catalogue file present, loading writes one with defaults that include z0, z1 and C2M4.
  ASSERT_EQ(LoadCatalogue(dir.Path(), &c), nullptr);
  EXPECT_TRUE(c.FindRegion("z0") && c.FindRegion("z1"));
  EXPECT_TRUE(c.FindFlavor("C2M4"));
  // Replaces the written file; the next load must read the edit instead of the defaults.
  std::ofstream(dir.Path() + "/catalogue.json")
      << R"({"regions":[{"name":"eu1","available_region":"eu1"}],)"
      << R"("flavors":[{"name":"tiny","cpu":1,"memory":256}]})";
  ASSERT_EQ(LoadCatalogue(dir.Path(), &c), nullptr);
  EXPECT_FALSE(c.FindRegion("z0"));
  EXPECT_TRUE(c.FindRegion("eu1"));

  // Inputs that must be rejected: text that is not JSON, no flavors, a name with a slash, a flavor
  // in an unknown region, and a negative cpu.
  const char* broken[] = {
      "not json",
      R"({"regions":[]})",
      R"({"regions":[{"name":"Bad/Name"}],"flavors":[]})",
      R"({"regions":[{"name":"a"}],"flavors":[{"name":"f","regions":["b"]}]})",
      R"({"regions":[{"name":"a"}],"flavors":[{"name":"f","cpu":-1}]})",
  };
  for (const char* text : broken) EXPECT_NE(ParseCatalogue(text, &c), nullptr) << text;
}

}  // namespace
}  // namespace zeph::zephd
