// The property store on a temporary HOME: file format, permissions, failures.
#include "creds/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"

namespace zeph::creds {
namespace {

namespace fs = std::filesystem;

// "Tm7wXc2LbQ9vNs4R" in hexadecimal, for the openssl command line.
constexpr const char* kDefaultKeyHex = "546d37775863324c625139764e733452";

// Gives two lower-case hex digits per byte, high nibble first, the form openssl's -K option takes;
// the byte 0x4a, for example, gives "4a".
std::string hexOf(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when writeFile returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Runs a shell command and returns its standard output; fails the test on a non-zero status.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "popen " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns the wait status, so zero means the command exited with status 0.
  EXPECT_EQ(::pclose(p), 0) << command;
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits, including the set-id and sticky bits, and drops the file-type bits,
  // so the result compares directly with octal literals such as 0600.
  return st.st_mode & 07777;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own HOME, so the store's directory lands in the temporary directory, and
    // unsetting the key variable makes the default key apply, which the openssl commands rely on.
    env_.Set("HOME", home_.Path());
    env_.Unset(kStoreKeyEnv);
  }
  std::string Dir() const { return home_.Path() + "/.zephctl"; }
  std::string File() const { return Dir() + "/.digestauth"; }
  // Writes raw bytes as the credential file, creating the directory.
  void PutFile(const std::string& data) {
    fs::create_directories(Dir());
    writeFile(File(), data);
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
};

TEST(Pkcs7Pad, AddsOneToSixteenBytesOfTheirOwnCount) {
  struct Case {
    size_t length;
    size_t pad;
  } cases[] = {{0, 16}, {1, 15}, {15, 1}, {16, 16}, {37, 11}, {48, 16}};
  for (const auto& c : cases) {
    std::string padded = pkcs7Pad(std::string(c.length, 'x'));
    ASSERT_EQ(padded.size(), c.length + c.pad) << c.length;
    EXPECT_EQ(padded.substr(c.length), std::string(c.pad, static_cast<char>(c.pad))) << c.length;
  }
}

// The record is compact JSON of 33 fixed bytes plus the two keys, so the two cases give 37 and 48
// bytes, and the file holds nothing but the ciphertext of that padded text.
TEST_F(StoreTest, FileSizeFollowsTheJsonLength) {
  struct Case {
    std::string ak, sk;
    size_t size;
  } cases[] = {
      {"ab", "cd", 48},             // 37 bytes of JSON, 11 of padding
      {"abcdefg", "12345678", 64},  // 48 bytes of JSON gain a whole block
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ErrorText(SaveDigestAuth(c.ak, c.sk, "zephctl")), "");
    EXPECT_EQ(fs::file_size(File()), c.size) << c.ak;
  }
}

// The file is plain AES-128-ECB with PKCS#7 under the default key: what openssl writes we read,
// and what we write openssl reads, with the platform's JSON escapes.
TEST_F(StoreTest, FileFormatMatchesOpenssl) {
  // Checks that the hexadecimal constant matches the key the code uses, since every openssl
  // command below depends on it.
  ASSERT_EQ(hexOf(kDefaultStoreKey), kDefaultKeyHex);
  // The access key holds characters the JSON encoder escapes (<, > and &), and the secret key
  // holds ones JSON itself must escape: a quote, a backslash and a newline.
  ASSERT_EQ(ErrorText(SaveDigestAuth("a<b>&c", "q\"\\\n", "zephctl")), "");
  // With -nosalt and -K, openssl uses the raw key and writes no header; ECB takes no IV, and
  // openssl strips PKCS#7 padding by default, so its output is the plain JSON.
  std::string plain = run("openssl enc -d -aes-128-ecb -nosalt -K " + std::string(kDefaultKeyHex) +
                          " -in " + File());
  EXPECT_EQ(plain, R"({"access_key":"a\u003cb\u003e\u0026c","secret_key":"q\"\\\n"})");

  std::string ak, sk;
  ASSERT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)), "");
  EXPECT_EQ(ak, "a<b>&c");
  EXPECT_EQ(sk, "q\"\\\n");

  std::string json = home_.Path() + "/plain.json";
  // The members come in the other order and an unknown member is added, which checks that the
  // decoder matches members by name and ignores extras.
  writeFile(json, R"({"secret_key":"s&k","access_key":"from openssl","extra":1})");
  run("openssl enc -aes-128-ecb -nosalt -K " + std::string(kDefaultKeyHex) + " -in " + json +
      " -out " + File());
  ASSERT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)), "");
  EXPECT_EQ(ak, "from openssl");
  EXPECT_EQ(sk, "s&k");
}

TEST_F(StoreTest, MissingMembersLoadAsEmptyKeys) {
  ASSERT_EQ(ErrorText(SaveProperty("zephctl", "digestauth", R"({"access_key":"only"})")), "");
  // The outputs are filled beforehand to show that LoadDigestAuth clears them, so a missing member
  // reads as empty rather than keeping the old value.
  std::string ak = "x", sk = "y";
  ASSERT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)), "");
  EXPECT_EQ(ak, "only");
  EXPECT_EQ(sk, "");
}

// A raw block encrypted without padding, so that its last byte can be anything.
std::string rawBlock(const std::string& home, const std::string& block) {
  // With -nopad, the 16-byte input becomes exactly one 16-byte ciphertext block, so decrypting it
  // gives back this last byte as the pad count.
  std::string in = home + "/block";
  writeFile(in, block);
  return run("openssl enc -aes-128-ecb -nopad -nosalt -K " + std::string(kDefaultKeyHex) + " -in " +
             in);
}

TEST_F(StoreTest, DamagedFilesFailToLoadWithoutCrashing) {
  // The last bytes 0, 17 and 255 all fail the pad check: 0 is never a valid count, and 17 and 255
  // exceed the 16 decrypted bytes.
  std::string last0 = rawBlock(home_.Path(), std::string(15, 'a') + '\0');
  std::string last17 = rawBlock(home_.Path(), std::string(15, 'a') + '\x11');
  std::string lastFF = rawBlock(home_.Path(), std::string(15, 'a') + '\xff');
  struct Case {
    const char* name;
    std::string content;
    std::string text;  // expected error text; empty: any padding error
  } cases[] = {
      {"20 bytes", std::string(20, 'z'), "Need a multiple of the blocksize 16"},
      {"empty", "", ""},
      {"last byte 0", last0, ""},
      {"last byte 17 in one block", last17, ""},
      {"last byte 255", lastFF, ""},
  };
  for (const auto& c : cases) {
    // PutFile overwrites the same file on each round, so the cases do not affect one another.
    PutFile(c.content);
    std::string ak, sk;
    Error err = LoadDigestAuth("zephctl", &ak, &sk);
    ASSERT_TRUE(err) << c.name;
    // LoadProperty wraps the error with the note "decrypt error", while Text() still gives the
    // cause's words.
    auto wrapped = As<WrappedError>(err);
    ASSERT_TRUE(wrapped) << c.name;
    EXPECT_EQ(wrapped->Note(), "decrypt error") << c.name;
    // The 20-byte case fails on the block-size check before any decryption; the empty input passes
    // that check (0 % 16 is 0) and then fails as having no data.
    if (c.text.empty()) {
      EXPECT_NE(err->Text().find("invalid padding"), std::string::npos)
          << c.name << ": " << err->Text();
    } else {
      EXPECT_EQ(err->Text(), c.text) << c.name;
    }
  }
}

TEST_F(StoreTest, DecryptedTextThatIsNotJsonFailsToLoad) {
  // Decryption succeeds for any padded text, so these failures come from JSON decoding; the type
  // error names the record "digestAuthConf" and the member.
  ASSERT_EQ(ErrorText(SaveProperty("zephctl", "digestauth", "not json")), "");
  std::string ak, sk;
  EXPECT_TRUE(LoadDigestAuth("zephctl", &ak, &sk));
  ASSERT_EQ(ErrorText(SaveProperty("zephctl", "digestauth", R"({"access_key":7})")), "");
  EXPECT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)),
            "json: cannot unmarshal number into digestAuthConf.access_key of type string");
}

TEST_F(StoreTest, LoadWithoutFileCreatesTheDirectoryAndNamesTheFile) {
  std::string ak, sk;
  // GetAppDataDir runs before the read, so the directory exists afterwards even though the load
  // fails, and nothing is written into it.
  Error err = LoadDigestAuth("zephctl", &ak, &sk);
  EXPECT_EQ(ErrorText(err), "open " + File() + ": no such file or directory");
  ASSERT_TRUE(As<WrappedError>(err));
  EXPECT_EQ(As<WrappedError>(err)->Note(), "Read config data failed");
  EXPECT_TRUE(fs::is_directory(Dir()));
  EXPECT_TRUE(fs::is_empty(Dir()));
}

TEST_F(StoreTest, RemoveTwice) {
  ASSERT_EQ(ErrorText(SaveDigestAuth("a", "b", "zephctl")), "");
  EXPECT_EQ(ErrorText(RemoveProperty("zephctl", "digestauth")), "");
  EXPECT_FALSE(fs::exists(File()));
  // The second unlink finds no file, and its ENOENT reaches the caller unwrapped by any note about
  // removal.
  EXPECT_EQ(ErrorText(RemoveProperty("zephctl", "digestauth")),
            "remove " + File() + ": no such file or directory");
  EXPECT_TRUE(fs::is_directory(Dir()));
}

TEST_F(StoreTest, PermissionsOfNewAndExistingFiles) {
  ::umask(022);
  // A HOME two levels below any existing directory makes mkdirAll create the missing parents as
  // well as .zephctl.
  env_.Set("HOME", home_.Path() + "/deeper/home");
  std::string dir = home_.Path() + "/deeper/home/.zephctl";
  ASSERT_EQ(ErrorText(SaveDigestAuth("a", "b", "ZephCtl")), "");  // name goes lower case
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/.digestauth"), 0600u);

  // An existing file is never left readable by others; a narrower mode is kept.
  struct {
    mode_t before, after;
  } cases[] = {{0644, 0600}, {0640, 0600}, {0666, 0600}, {0400, 0400}, {0600, 0600}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod((dir + "/.digestauth").c_str(), c.before), 0);
    ASSERT_EQ(ErrorText(SaveDigestAuth("c", "d", "zephctl")), "");
    EXPECT_EQ(modeOf(dir + "/.digestauth"), c.after) << std::oct << c.before;
  }
  std::string ak, sk;
  ASSERT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)), "");
  EXPECT_EQ(ak + sk, "cd");
  // The replacement leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, HomeThatIsAFileFailsWithTheMkdirError) {
  std::string file = home_.Path() + "/plain";
  writeFile(file, "x");
  // HOME names a regular file, so mkdirAll's stat of HOME/.zephctl fails, the recursion reaches
  // HOME itself, finds a non-directory there and reports ENOTDIR on that path.
  env_.Set("HOME", file);
  Error err = SaveDigestAuth("a", "b", "zephctl");
  EXPECT_EQ(ErrorText(err), "mkdir " + file + ": not a directory");
  ASSERT_TRUE(As<WrappedError>(err));
  EXPECT_EQ(As<WrappedError>(err)->Note(), "GetAppDataDir failed");
}

TEST_F(StoreTest, StoreKeyFromTheEnvironment) {
  env_.Set(kStoreKeyEnv, "0123456789abcdef");
  ASSERT_EQ(ErrorText(SaveDigestAuth("ak", "sk", "zephctl")), "");
  // If openssl could not decrypt with the custom key, run's status check would fail the test; the
  // plain text itself is thrown away.
  run("openssl enc -d -aes-128-ecb -nosalt -K " + hexOf("0123456789abcdef") + " -in " + File() +
      " >/dev/null");
  std::string ak, sk;
  ASSERT_EQ(ErrorText(LoadDigestAuth("zephctl", &ak, &sk)), "");
  EXPECT_EQ(ak + sk, "aksk");

  env_.Unset(kStoreKeyEnv);  // the default key cannot read it
  // Under the default key the blocks decrypt to meaningless bytes, so the load fails either at the
  // padding check or in JSON decoding.
  EXPECT_TRUE(LoadDigestAuth("zephctl", &ak, &sk));

  // A key of the wrong length is refused by storeKey before anything is written, and the same
  // check makes every load fail too.
  env_.Set(kStoreKeyEnv, "short");
  Error err = SaveDigestAuth("ak", "sk", "zephctl");
  EXPECT_NE(ErrorText(err).find("ZEPHCTL_STORE_KEY must be exactly 16 bytes"), std::string::npos)
      << ErrorText(err);
  EXPECT_TRUE(LoadDigestAuth("zephctl", &ak, &sk));
}

}  // namespace
}  // namespace zeph::creds
