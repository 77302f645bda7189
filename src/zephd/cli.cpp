// zephd's command line.
#include "zephd/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>

#include "base/json_text.h"
#include "docker/client.h"
#include "zephd/docker_runtime.h"
#include "zephd/catalogue.h"
#include "zephd/hosts.h"
#include "zephd/names.h"
#include "zephd/registry.h"
#include "zephd/random_id.h"
#include "zephd/server.h"
#include "zephd/service.h"
#include "zephd/store.h"

namespace zeph::zephd {

namespace {

// Written to `out` with exit 0 for help, and to `err` with exit 2 for any usage that Main or
// account does not accept.
constexpr const char* kUsage =
    "Usage:\n"
    "  zephd serve [--listen HOST:PORT] [--data DIR] [--max-replicas N] [--base-domain DOMAIN]\n"
    "              [--max-body BYTES] [--threads N] [--public-host NAME[:PORT]]...\n"
    "              [--runtime auto|docker|records]\n"
    "  zephd account add NAME [--data DIR]\n"
    "  zephd account list [--data DIR]\n"
    "  zephd account remove NAME [--data DIR]\n"
    "\n"
    "serve listens on 127.0.0.1:7090 by default; port 0 picks a free port. It answers only\n"
    "requests for its listen address and the names given with --public-host (repeatable).\n"
    "The data folder defaults to $XDG_DATA_HOME/zephd or ~/.local/share/zephd.\n"
    "Instances run as containers of the Docker daemon at DOCKER_HOST (default\n"
    "unix:///var/run/docker.sock) with --runtime docker, as records only with --runtime\n"
    "records; auto (the default) takes docker when that daemon answers.\n";

// parseArgs accepts only the names in this list, so a new option must be added here before
// anything can read it.
const std::vector<OptionDoc> kOptions = {
    {"listen", "HOST:PORT",
     "Address to listen on (default 127.0.0.1:7090; port 0 picks a free port)."},
    {"data", "DIR", "Data folder (default $XDG_DATA_HOME/zephd or ~/.local/share/zephd)."},
    {"max-replicas", "N", "Largest replica count a deployment may ask for."},
    {"base-domain", "DOMAIN", "Domain under which the entries of applications are named."},
    {"max-body", "BYTES", "Largest request body accepted."},
    {"threads", "N", "Threads that serve requests (1 to 64)."},
    {"public-host", "NAME[:PORT]",
     "Another Host name requests may carry, besides the listen address (repeatable)."},
    {"runtime", "auto|docker|records",
     "Where instances run: containers of the Docker daemon at DOCKER_HOST, or records only; "
     "auto (default) takes docker when the daemon answers."},
};

// Only returned by Commands(); Main dispatches on its own string comparisons.
const std::vector<CommandDoc> kCommands = {
    {"serve",
     "[--listen HOST:PORT] [--data DIR] [--max-replicas N] [--base-domain DOMAIN] "
     "[--max-body BYTES] [--threads N] [--public-host NAME[:PORT]]... "
     "[--runtime auto|docker|records]",
     "Serve the controller API; prints \"zephd listening on http://HOST:PORT\" once ready."},
    {"account add", "NAME [--data DIR]",
     "Create an account and print its new key pair once, as JSON."},
    {"account list", "[--data DIR]", "List the accounts with their access keys."},
    {"account remove", "NAME [--data DIR]", "Remove an account."},
};

// Positional words and --name value options (also --name=value); --public-host may repeat.
struct Args {
  // Positional words in order; "help" from --help is put in front.
  std::vector<std::string> words;
  // Last value wins when an option other than --public-host is given twice.
  std::map<std::string, std::string> options;
  std::vector<std::string> public_hosts;
};

std::optional<Args> parseArgs(const std::vector<std::string>& in, std::ostream& err) {
  Args a;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& w = in[i];
    if (w.rfind("--", 0) != 0 || w == "--") {
      a.words.push_back(w);
      continue;
    }
    std::string name = w.substr(2), value;
    size_t eq = name.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // --help takes no value; anything after '=' is ignored, and the next word is not consumed.
    if (name == "help") {
      a.words.insert(a.words.begin(), "help");
      continue;
    }
    bool known = std::any_of(kOptions.begin(), kOptions.end(),
                             [&](const OptionDoc& o) { return name == o.name; });
    if (!known) {
      err << "zephd: unknown option --" << name << "\n";
      return std::nullopt;
    }
    if (!inline_value) {
      if (i + 1 >= in.size()) {
        err << "zephd: option --" << name << " needs a value\n";
        return std::nullopt;
      }
      // The next word is taken as it stands, even one that begins with "--": "--data --threads"
      // sets data to "--threads".
      value = in[++i];
    }
    if (name == "public-host") {
      a.public_hosts.push_back(value);
    } else {
      a.options[name] = value;
    }
  }
  return a;
}

// The whole text must be a number: "12x" and " 5" fail, "-1" fails with min 0, and a value too
// large for int64_t fails on from_chars' out-of-range error.
bool parseInt(const std::string& text, int64_t min, int64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && *out >= min;
}

// Creates the folder and its parents; a folder we create is private to the user.
bool makeDirs(const std::string& dir) {
  // Starting at 1 skips the root alone: "/a/b" creates "/a" and then "/a/b", and a relative "a/b"
  // creates "a" and then "a/b". EEXIST is ignored for every component.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  // EEXIST is also returned for a plain file, so the final stat makes sure the path really is a
  // directory.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder as a side effect, also for account list and also when other options are bad.
std::optional<std::string> dataDir(const Args& a, std::ostream& err) {
  auto it = a.options.find("data");
  std::string dir = it != a.options.end() ? it->second : DefaultDataDir();
  if (dir.empty()) {
    err << "zephd: no data folder: give --data DIR or set HOME\n";
    return std::nullopt;
  }
  if (!makeDirs(dir)) {
    err << "zephd: cannot create data folder " << dir << "\n";
    return std::nullopt;
  }
  return dir;
}

std::optional<ListenOptions> listenOptions(const Args& a, std::ostream& err) {
  ListenOptions o;
  o.port = 7090;
  if (auto it = a.options.find("listen"); it != a.options.end()) {
    const std::string& v = it->second;
    size_t colon = v.rfind(':');
    int64_t port = 0;
    // Port 0 passes; the usage text says it picks a free port.
    if (colon == std::string::npos || !parseInt(v.substr(colon + 1), 0, &port) || port > 65535) {
      err << "zephd: --listen wants HOST:PORT, got " << QuoteForMessage(v) << "\n";
      return std::nullopt;
    }
    o.host = v.substr(0, colon);
    if (o.host.size() >= 2 && o.host.front() == '[' && o.host.back() == ']') {
      o.host = o.host.substr(1, o.host.size() - 2);
    }
    if (o.host.empty()) o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
  }
  if (auto it = a.options.find("threads"); it != a.options.end()) {
    int64_t n = 0;
    // parseInt enforces the lower bound of 1, and this check adds the upper bound of 64.
    if (!parseInt(it->second, 1, &n) || n > 64) {
      err << "zephd: --threads wants a number from 1 to 64\n";
      return std::nullopt;
    }
    o.threads = static_cast<int>(n);
  }
  return o;
}

std::optional<Settings> settings(const Args& a, std::ostream& err) {
  Settings s;
  int64_t n = 0;
  if (auto it = a.options.find("max-replicas"); it != a.options.end()) {
    // 0 is accepted for --max-replicas, while --max-body needs at least 1.
    if (!parseInt(it->second, 0, &n)) {
      err << "zephd: --max-replicas wants a number of 0 or more\n";
      return std::nullopt;
    }
    s.max_replicas = n;
  }
  if (auto it = a.options.find("max-body"); it != a.options.end()) {
    if (!parseInt(it->second, 1, &n)) {
      err << "zephd: --max-body wants a number of bytes\n";
      return std::nullopt;
    }
    s.max_body = static_cast<size_t>(n);
  }
  // The base domain is taken as given, without a check.
  if (auto it = a.options.find("base-domain"); it != a.options.end()) s.base_domain = it->second;
  for (const std::string& host : a.public_hosts) {
    if (!ValidHostName(host)) {
      err << "zephd: --public-host wants NAME or NAME:PORT, got " << QuoteForMessage(host)
          << "\n";
      return std::nullopt;
    }
    s.served_hosts.push_back(host);
  }
  return s;
}

// The runtime of a serving zephd, and the Docker client handed to request handling.
struct RuntimeChoice {
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<docker::Client> docker;
};

// --runtime: docker, records, or auto (docker when a daemon answers). Says in one line which
// runtime serves; a Docker runtime first brings the daemon in line with the store.
std::optional<std::string> runtimeMode(const Args& a, std::ostream& err) {
  auto it = a.options.find("runtime");
  std::string mode = it != a.options.end() ? it->second : "auto";
  if (mode != "auto" && mode != "docker" && mode != "records") {
    err << "zephd: --runtime wants auto, docker or records, got " << QuoteForMessage(mode) << "\n";
    return std::nullopt;
  }
  return mode;
}

// `registry` points at Service::registry, which serve fills only later, inside the Serve callback;
// passing its address lets the DockerRuntime see the registry once it is set.
Error chooseRuntime(const std::string& mode, const std::string& dir, Store& store,
                    ImageRegistry* const* registry, RuntimeChoice* out, std::ostream& err) {
  if (mode == "records") {
    out->runtime = std::make_unique<RecordRuntime>();
    err << "zephd: runtime: records (instances run no process)" << std::endl;
    return nullptr;
  }
  docker::Settings settings = docker::SettingsFromEnvironment({});
  std::string version;
  // In auto mode a daemon that does not answer within 5 seconds means the records runtime; with
  // --runtime docker it is fatal.
  if (Error e = ProbeDocker(&settings, std::chrono::seconds(5), &version)) {
    if (mode == "docker") {
      return Errorf("--runtime docker: the Docker daemon at " + settings.host +
                    " does not answer: " + ErrorText(e));
    }
    out->runtime = std::make_unique<RecordRuntime>();
    err << "zephd: runtime: records (no Docker daemon answers at " << settings.host << ")"
        << std::endl;
    return nullptr;
  }
  std::string owner;
  if (Error e = RuntimeOwnerId(dir, &owner)) return e;
  std::unique_ptr<docker::Client> client;
  // Two clients: `client` is handed to the DockerRuntime, while out->docker stays with serve for
  // request handling. In records mode out->docker stays null.
  if (Error e = docker::Client::New(settings, &client)) return e;
  if (Error e = docker::Client::New(settings, &out->docker)) return e;
  auto runtime = std::make_unique<DockerRuntime>(std::move(client), owner, registry);
  std::string report;
  // The store and the daemon are brought in line before any request is served; a failure here
  // stops start-up.
  if (Error e = runtime->Reconcile(store, &report)) {
    return Errorf("cannot compare the instance records with the Docker daemon: " + ErrorText(e));
  }
  err << "zephd: runtime: docker (daemon " << version << " at " << settings.host << ", API "
      << settings.api_version << ", containers labelled " << kOwnerLabel << "=" << owner << ")"
      << std::endl;
  if (!report.empty()) err << "zephd: " << report << std::endl;
  out->runtime = std::move(runtime);
  return nullptr;
}

// Exits with 2 for bad options and with 1 when the store, catalogue, runtime or server fails.
int serve(const Args& a, std::ostream& out, std::ostream& err) {
  auto dir = dataDir(a, err);
  auto listen = listenOptions(a, err);
  auto set = settings(a, err);
  auto mode = runtimeMode(a, err);
  // All four are parsed before this check, so one run reports every bad option.
  if (!dir || !listen || !set || !mode) return 2;
  std::unique_ptr<Store> store;
  if (Error e = Store::Open(*dir, &store)) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  Catalogue catalogue;
  if (Error e = LoadCatalogue(*dir, &catalogue)) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  int64_t accounts = 0;
  if (Error e = store->CountAccounts(&accounts)) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  // No accounts is only a warning; serving goes on.
  if (accounts == 0) {
    err << "zephd: no account yet; every request will be refused until you create one with:\n"
        << "  zephd account add NAME --data " << *dir << "\n";
  }
  // svc holds raw pointers to store, catalogue, runtime, docker and registry, all locals of this
  // function that stay alive until Serve has returned.
  Service svc;
  svc.settings = *set;
  svc.store = store.get();
  svc.catalogue = &catalogue;
  RuntimeChoice runtime;
  if (Error e = chooseRuntime(*mode, *dir, *store, &svc.registry, &runtime, err)) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  svc.runtime = runtime.runtime.get();
  svc.docker = runtime.docker.get();
  // Called once svc.catalogue points at the loaded catalogue.
  svc.CacheCatalogue();
  std::string registry_program = ImageRegistry::FindProgram();
  if (registry_program.empty()) {
    svc.registry_problem = "docker-registry is not installed on the controller's machine";
    err << "zephd: docker-registry is not installed; image push, pull and listing will fail "
           "until it is\n";
  }
  std::unique_ptr<ImageRegistry> registry;
  err.flush();
  // The callback receives the address actually listened on, with port 0 already resolved, which
  // the registry's token realm needs.
  Error e = Serve(*listen, svc, [&](const std::string& url) {
    if (!registry_program.empty()) {
      // The Docker daemon fetches registry tokens from zephd at this address.
      std::string realm = url;
      for (auto [any, loop] : {std::pair{"//0.0.0.0:", "//127.0.0.1:"},
                               std::pair{"//[::]:", "//[::1]:"}}) {
        if (size_t at = realm.find(any); at != std::string::npos) {
          realm.replace(at, std::strlen(any), loop);
        }
      }
      realm += ImageRegistry::kTokenPath;
      if (Error re = ImageRegistry::Start(registry_program, *dir + "/registry", realm,
                                          &registry)) {
        // A registry that cannot start does not stop the server; the reason is kept in
        // registry_problem.
        svc.registry_problem = ErrorText(re);
        err << "zephd: the image registry cannot start: " << ErrorText(re) << std::endl;
      } else {
        svc.registry = registry.get();
      }
    }
    // The ready line comes after the registry attempt, so whatever watches for it sees the
    // registry already decided.
    out << "zephd listening on " << url << std::endl;
  });
  // The pointer in svc is cleared before the registry object is destroyed, so svc never points at
  // a freed registry.
  svc.registry = nullptr;
  registry.reset();
  if (e) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  err << "zephd: stopped\n";
  return 0;
}

int account(const Args& a, std::ostream& out, std::ostream& err) {
  // add and remove need exactly one NAME and list takes none: "account add bob" passes, while
  // "account list x" and a bare "account" print the usage.
  const std::string verb = a.words.size() > 1 ? a.words[1] : "";
  bool needs_name = verb == "add" || verb == "remove";
  if ((needs_name && a.words.size() != 3) || (verb == "list" && a.words.size() != 2) ||
      (!needs_name && verb != "list")) {
    err << kUsage;
    return 2;
  }
  auto dir = dataDir(a, err);
  if (!dir) return 2;
  std::unique_ptr<Store> store;
  if (Error e = Store::Open(*dir, &store)) {
    err << "zephd: " << ErrorText(e) << "\n";
    return 1;
  }
  // list neither checks nor needs a name.
  if (verb == "list") {
    std::vector<Account> accounts;
    if (Error e = store->ListAccounts(&accounts)) {
      err << "zephd: " << ErrorText(e) << "\n";
      return 1;
    }
    for (const auto& acc : accounts) out << acc.name << "\t" << acc.access_key << "\n";
    return 0;
  }
  const std::string& name = a.words[2];
  // An invalid name for add or remove exits with 2 before the store is changed.
  if (std::string msg = CheckName("account name", name); !msg.empty()) {
    err << "zephd: " << msg << "\n";
    return 2;
  }
  if (verb == "remove") {
    bool found = false;
    if (Error e = store->RemoveAccount(name, &found)) {
      err << "zephd: " << ErrorText(e) << "\n";
      return 1;
    }
    if (!found) {
      err << "zephd: no account " << name << "\n";
      return 1;
    }
    return 0;
  }
  // Letters and digits only: a key that began with "-" would read as an option when typed
  // as a word on a command line (zephctl login AK SK).
  Account acc{0, name, RandomLowerId(24), RandomLowerId(48)};
  if (Error e = store->AddAccount(&acc)) {
    // A duplicate name gets its own message; other store errors are passed on as they are.
    err << "zephd: " << (IsDuplicate(e) ? "account " + name + " exists already" : ErrorText(e))
        << "\n";
    return 1;
  }
  // The secret key is shown here once and never again.
  api::Json j = {
      {"name", acc.name}, {"access_key", acc.access_key}, {"secret_key", acc.secret_key}};
  out << EncodeJson(j, true) << std::endl;
  return 0;
}

}  // namespace

const std::vector<OptionDoc>& Options() { return kOptions; }

const std::vector<CommandDoc>& Commands() { return kCommands; }

// Only absolute paths count: a relative XDG_DATA_HOME falls through to HOME, and when neither is
// usable the empty result makes dataDir fail.
std::string DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/zephd";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/zephd";
  return {};
}

// "serve" takes no extra words ("serve x" prints the usage with exit 2). --help anywhere puts
// "help" first, so "zephd serve --help" prints the usage with exit 0.
int Main(const std::vector<std::string>& in, std::ostream& out, std::ostream& err) {
  auto a = parseArgs(in, err);
  if (!a) return 2;
  const std::string cmd = a->words.empty() ? "" : a->words[0];
  if (cmd == "serve" && a->words.size() == 1) return serve(*a, out, err);
  if (cmd == "account") return account(*a, out, err);
  if (cmd == "help") {
    out << kUsage;
    return 0;
  }
  err << kUsage;
  return 2;
}

}  // namespace zeph::zephd
