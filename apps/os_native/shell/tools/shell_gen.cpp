// Build-time generator of the shell's compiled-in tables.
//   shell_gen acl OUT.cpp CAPABILITY.json MANIFEST.json...  resolves the capability against the
//       manifests and writes the manifests and the resolved access list as C++ data;
//   shell_gen assets OUT.cpp DIST_DIR [FUNCTION]  writes every file of DIST_DIR Brotli-compressed,
//       keyed by "/" + its path inside DIST_DIR, as the table FUNCTION() answers (embedded_files).
// Any inconsistency in the inputs fails the build with a message naming it.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/text_source.hpp"
#include "json/value.hpp"

namespace {

namespace fs = std::filesystem;
using lpfr::json::Value;

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "shell_gen: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail("cannot read " + path.string());
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_if_changed(const fs::path& path, const std::string& text) {
  // An unchanged output keeps its time stamp, so nothing that includes it rebuilds.
  if (fs::exists(path) && read_file(path) == text) {
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    fail("cannot write " + path.string());
  }
}

// A C++ string literal for any bytes: octal escapes never run into the next character.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       std::string_view(" ._-/:*|+,;=()[]{}<>!#$&~@^").find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", u);
      out += esc;
    }
  }
  return out + "\"";
}

std::string literal_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + literal(items[i]);
  }
  return out + "}";
}

// ----------------------------------------------------------------------------------------------------
// Permissions

const Value& member(const Value& object, std::string_view key, const std::string& where) {
  const Value* v = object.find(key);
  if (v == nullptr) {
    fail(where + ": missing \"" + std::string(key) + "\"");
  }
  return *v;
}

std::vector<std::string> texts(const Value* v, const std::string& where) {
  std::vector<std::string> out;
  if (v == nullptr) {
    return out;
  }
  if (!v->is_array()) {
    fail(where + ": expected a list of texts");
  }
  for (const auto& item : v->as_array()) {
    if (!item.is_string()) {
      fail(where + ": expected a list of texts");
    }
    out.push_back(item.as_string());
  }
  return out;
}

struct Scope {
  std::map<std::string, std::string> fields;
};

struct Perm {
  std::string id;
  std::vector<std::string> allow, deny;
  std::vector<Scope> scope;
};

struct Man {
  std::string name;
  std::vector<std::string> default_set;
  std::vector<Perm> perms;  // in file order: generated pairs first, then the hand-written ones
  [[nodiscard]] const Perm* find(const std::string& id) const {
    for (const auto& p : perms) {
      if (p.id == id) {
        return &p;
      }
    }
    return nullptr;
  }
};

std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

Man read_manifest(const fs::path& path) {
  const std::string where = path.filename().string();
  auto parsed = lpfr::json::parse(read_file(path));
  if (!parsed || !parsed->is_object()) {
    fail(where + ": not a JSON object" + (parsed ? "" : ": " + parsed.error().display()));
  }
  Man m;
  const Value& name = member(*parsed, "name", where);
  if (!name.is_string() || name.as_string().empty()) {
    fail(where + ": \"name\" must be a text");
  }
  m.name = name.as_string();
  m.default_set = texts(&member(*parsed, "default", where), where + " default");
  // The naming rule: each command c has "allow-" + c and "deny-" + c, "_" written "-".
  for (const auto& c : texts(parsed->find("commands"), where + " commands")) {
    m.perms.push_back(Perm{"allow-" + dashed(c), {c}, {}, {}});
    m.perms.push_back(Perm{"deny-" + dashed(c), {}, {c}, {}});
  }
  if (const Value* extra = parsed->find("permissions")) {
    if (!extra->is_array()) {
      fail(where + ": \"permissions\" must be a list");
    }
    for (const auto& p : extra->as_array()) {
      if (!p.is_object()) {
        fail(where + ": a permission must be an object");
      }
      Perm perm;
      const Value& id = member(p, "identifier", where);
      if (!id.is_string()) {
        fail(where + ": a permission's identifier must be a text");
      }
      perm.id = id.as_string();
      perm.allow = texts(p.find("allow"), where + " " + perm.id);
      perm.deny = texts(p.find("deny"), where + " " + perm.id);
      if (const Value* scope = p.find("scope")) {
        for (const auto& entry : scope->is_array() ? scope->as_array() : lpfr::json::Array{}) {
          Scope s;
          for (const auto& [k, v] : entry.is_object() ? entry.as_object() : lpfr::json::Object{}) {
            if (!v.is_string()) {
              fail(where + " " + perm.id + ": scope fields must be texts");
            }
            s.fields[k] = v.as_string();
          }
          perm.scope.push_back(std::move(s));
        }
      }
      if (m.find(perm.id) != nullptr) {
        fail(where + ": permission " + perm.id + " defined twice");
      }
      m.perms.push_back(std::move(perm));
    }
  }
  for (const auto& d : m.default_set) {
    if (d.find(':') == std::string::npos && m.find(d) == nullptr) {
      fail(where + ": the default set names " + d + ", which is not defined");
    }
  }
  return m;
}

// "core:app" governs "plugin:app|..."; any other manifest p governs "plugin:p|...".
std::string governed_plugin(const std::string& manifest) {
  constexpr std::string_view kCore = "core:";
  return manifest.starts_with(kCore) ? manifest.substr(kCore.size()) : manifest;
}

struct Resolver {
  std::map<std::string, Man> manifests;
  std::set<std::string> granted_names;                            // full command names
  std::map<std::string, std::vector<Scope>> global_allow_scopes;  // by plugin
  std::set<std::string> visiting;

  void grant(const std::string& reference) {
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == reference.size()) {
      fail("permission reference \"" + reference + "\" is not manifest:permission");
    }
    const std::string manifest = reference.substr(0, colon);
    const std::string id = reference.substr(colon + 1);
    auto it = manifests.find(manifest);
    if (it == manifests.end()) {
      fail("permission reference \"" + reference + "\" names no manifest");
    }
    const Man& m = it->second;
    if (id == "default") {
      if (!visiting.insert(reference).second) {
        fail("default sets refer to each other in a cycle at " + reference);
      }
      for (const auto& entry : m.default_set) {
        grant(entry.find(':') == std::string::npos ? manifest + ":" + entry : entry);
      }
      visiting.erase(reference);
      return;
    }
    const Perm* p = m.find(id);
    if (p == nullptr) {
      fail("permission reference \"" + reference + "\" names no permission");
    }
    const std::string plugin = governed_plugin(manifest);
    for (const auto& c : p->allow) {
      granted_names.insert("plugin:" + plugin + "|" + c);
    }
    // Only granted allow-permissions reach the list; a granted deny would fill the denied map.
    if (!p->deny.empty()) {
      fail("the capability grants the deny permission " + reference + ", which this generator does not resolve");
    }
    // A permission without commands carries the plugin's global scope.
    if (p->allow.empty()) {
      auto& into = global_allow_scopes[plugin];
      into.insert(into.end(), p->scope.begin(), p->scope.end());
    }
  }
};

std::string scope_literal(const Scope& s) {
  std::string out = "ScopeEntry{";
  bool first = true;
  for (const auto& [k, v] : s.fields) {
    out += std::string(first ? "" : ", ") + "{" + literal(k) + ", " + literal(v) + "}";
    first = false;
  }
  return out + "}";
}

int generate_acl(const fs::path& out, const fs::path& capability_file, const std::vector<fs::path>& manifest_files) {
  Resolver r;
  std::vector<std::string> order;
  for (const auto& f : manifest_files) {
    Man m = read_manifest(f);
    const std::string name = m.name;
    if (!r.manifests.emplace(name, std::move(m)).second) {
      fail("two manifests are named " + name);
    }
    order.push_back(name);
  }
  std::sort(order.begin(), order.end());

  const std::string where = capability_file.filename().string();
  auto cap = lpfr::json::parse(read_file(capability_file));
  if (!cap || !cap->is_object()) {
    fail(where + ": not a JSON object");
  }
  const Value& local = member(*cap, "local", where);
  if (!local.is_bool() || !local.as_bool()) {
    fail(where + ": only capabilities for the application's own pages (\"local\": true) are supported");
  }
  const auto windows = texts(&member(*cap, "windows", where), where + " windows");
  if (windows.empty()) {
    fail(where + ": a capability names at least one window");
  }
  for (const auto& ref : texts(&member(*cap, "permissions", where), where + " permissions")) {
    r.grant(ref);
  }

  std::string cpp =
      "// Generated by shell_gen from the permission manifests and the capability; do not edit.\n"
      "#include \"torvik/shell/access.hpp\"\n\n"
      "namespace torvik::shell {\n\n"
      "const std::vector<Manifest>& compiled_manifests() {\n"
      "  static const std::vector<Manifest> manifests = {\n";
  for (const auto& name : order) {
    const Man& m = r.manifests.at(name);
    cpp += "      Manifest{" + literal(m.name) + ",\n               " + literal_list(m.default_set) +
           ",\n               {\n";
    for (const auto& p : m.perms) {
      std::string scopes = "{";
      for (std::size_t i = 0; i < p.scope.size(); ++i) {
        scopes += (i ? ", " : "") + scope_literal(p.scope[i]);
      }
      scopes += "}";
      cpp += "                   Permission{" + literal(p.id) + ", " + literal_list(p.allow) + ", " +
             literal_list(p.deny) + ", " + scopes + "},\n";
    }
    cpp += "               }},\n";
  }
  cpp += "  };\n  return manifests;\n}\n\n";

  cpp +=
      "const AccessList& compiled_access_list() {\n"
      "  static const AccessList list = [] {\n"
      "    AccessList l;\n"
      "    const std::vector<std::string> windows = " +
      literal_list(windows) +
      ";\n"
      "    l.windows = windows;\n"
      "    for (const char* name : {\n";
  for (const auto& name : r.granted_names) {
    cpp += "             " + literal(name) + ",\n";
  }
  cpp +=
      "         }) {\n"
      "      l.allowed[name].push_back(Grant{ExecutionContext::Local, windows, {}});\n"
      "    }\n";
  for (const auto& [plugin, scopes] : r.global_allow_scopes) {
    for (const auto& s : scopes) {
      cpp += "    l.global_scopes[" + literal(plugin) + "].allow.push_back(" + scope_literal(s) + ");\n";
    }
  }
  cpp += "    return l;\n  }();\n  return list;\n}\n\n}  // namespace torvik::shell\n";
  write_if_changed(out, cpp);
  std::cout << "shell_gen: " << r.manifests.size() << " manifests, " << r.granted_names.size() << " allowed commands\n";
  return 0;
}

// ----------------------------------------------------------------------------------------------------
// Assets

std::string brotli(const std::string& plain, const std::string& name) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    fail("cannot compress " + name);
  }
  out.resize(size);
  return out;
}

int generate_assets(const fs::path& out, const fs::path& dist, const std::string& function) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    fail("the web build folder " + dist.string() + " does not exist");
  }
  std::map<std::string, fs::path> files;  // key -> file, in key order
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) {
      continue;
    }
    std::string key = "/" + fs::relative(it->path(), dist).generic_string();
    files.emplace(std::move(key), it->path());
  }
  if (ec) {
    fail("cannot list " + dist.string() + ": " + ec.message());
  }
  if (files.find("/index.html") == files.end()) {
    fail("the web build has no index.html");
  }

  std::string cpp =
      "// Generated by shell_gen from the web build; do not edit.\n"
      "#include \"torvik/shell/assets.hpp\"\n\n"
      "namespace torvik::shell {\nnamespace {\n\n";
  std::string table;
  std::size_t n = 0;
  std::size_t packed_total = 0;
  for (const auto& [key, path] : files) {
    const std::string plain = read_file(path);
    const std::string packed = brotli(plain, key);
    packed_total += packed.size();
    cpp +=
        "// " + std::to_string(plain.size()) + " bytes plain\nconstexpr unsigned char k" + std::to_string(n) + "[] = {";
    for (std::size_t i = 0; i < packed.size(); ++i) {
      cpp += (i % 24 == 0 ? "\n    " : "") + std::to_string(static_cast<unsigned char>(packed[i])) + ",";
    }
    cpp += "\n};\n";
    table += "    {" + literal(key) + ", {k" + std::to_string(n) + ", sizeof k" + std::to_string(n) + "}, " +
             std::to_string(plain.size()) + "},\n";
    ++n;
  }
  cpp += "\nconstexpr EmbeddedFile kFiles[] = {\n" + table +
         "};\n\n}  // namespace\n\n"
         "std::span<const EmbeddedFile> " +
         function +
         "() { return kFiles; }\n\n"
         "}  // namespace torvik::shell\n";
  write_if_changed(out, cpp);
  std::cout << "shell_gen: " << n << " assets, " << packed_total << " bytes compressed\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "acl") {
    std::vector<fs::path> manifests(args.begin() + 3, args.end());
    return generate_acl(args[1], args[2], manifests);
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "assets") {
    return generate_assets(args[1], args[2], args.size() == 4 ? args[3] : "embedded_files");
  }
  std::cerr << "usage: shell_gen acl OUT.cpp CAPABILITY.json MANIFEST.json...\n"
               "       shell_gen assets OUT.cpp DIST_DIR [FUNCTION]\n";
  return 2;
}
