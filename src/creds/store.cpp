// The property store on the file system.
#include "creds/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/json_decode.h"
#include "base/json_text.h"
#include "base/os_error.h"

namespace zeph::creds {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Creates `path` and its missing parents. An existing directory is success; an existing file of
// another kind fails with ENOTDIR.
Error mkdirAll(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? nullptr : NewPathError("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = mkdirAll(path.substr(0, slash))) return err;
  }
  if (::mkdir(path.c_str(), kDirMode) != 0) {
    int saved = errno;
    // Someone else may have made it in between.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return NewPathError("mkdir", path, saved);
  }
  return nullptr;
}

int writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Replaces `path` with `data` through a sibling temporary file, so that a reader never sees a
// partial file. The new file has 0600, or the permission bits of the one it replaces where those
// are narrower: the keys are never left readable by others.
Error replaceFile(const std::string& dir, const std::string& path, const std::string& data) {
  mode_t mode = kFileMode;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & kFileMode;
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return NewPathError("open", tmp, errno);
  Error err;
  if (mode != kFileMode && ::fchmod(fd, mode) != 0) err = NewPathError("chmod", tmp, errno);
  if (!err) {
    if (int e = writeAll(fd, data)) err = NewPathError("write", tmp, e);
  }
  if (!err && ::fsync(fd) != 0) err = NewPathError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = NewPathError("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = Errorf("rename " + tmp + " " + path + ": " + ErrnoText(errno));
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return nullptr;
}

std::string propertyPath(const std::string& dir, const std::string& prop) {
  return dir + "/." + prop;
}

}  // namespace

Error GetAppDataDir(const std::string& app, std::string* dir) {
  const char* home = std::getenv("HOME");
  std::string lower = app;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *dir = std::string(home ? home : "") + "/." + lower;
  return mkdirAll(*dir);
}

Error SaveProperty(const std::string& app, const std::string& prop, const std::string& value) {
  std::string cipher;
  if (Error err = encrypt(value, &cipher)) return Wrap(err, "encrypt error");
  std::string dir;
  if (Error err = GetAppDataDir(app, &dir)) return Wrap(err, "GetAppDataDir failed");
  if (Error err = replaceFile(dir, propertyPath(dir, prop), cipher))
    return Wrap(err, "Save config failed");
  return nullptr;
}

Error LoadProperty(const std::string& app, const std::string& prop, std::string* value) {
  value->clear();
  std::string dir;
  if (Error err = GetAppDataDir(app, &dir)) return Wrap(err, "LoadProperty failed");
  std::string cipher;
  if (Error err = ReadWholeFile(propertyPath(dir, prop), &cipher))
    return Wrap(err, "Read config data failed");
  if (Error err = decrypt(cipher, value)) return Wrap(err, "decrypt error");
  return nullptr;
}

Error RemoveProperty(const std::string& app, const std::string& prop) {
  std::string dir;
  if (Error err = GetAppDataDir(app, &dir)) return Wrap(err, "RemoveProperty failed");
  std::string path = propertyPath(dir, prop);
  if (::unlink(path.c_str()) != 0) return NewPathError("remove", path, errno);
  return nullptr;
}

Error SaveDigestAuth(const std::string& ak, const std::string& sk, const std::string& app) {
  nlohmann::ordered_json record;
  record["access_key"] = ak;
  record["secret_key"] = sk;
  return SaveProperty(app, kDigestAuthProperty, EncodeJson(record));
}

Error LoadDigestAuth(const std::string& app, std::string* ak, std::string* sk) {
  ak->clear();
  sk->clear();
  std::string text;
  if (Error err = LoadProperty(app, kDigestAuthProperty, &text)) return err;
  return DecodeTextMembers(text, "digestAuthConf", {{"access_key", ak}, {"secret_key", sk}});
}

}  // namespace zeph::creds
