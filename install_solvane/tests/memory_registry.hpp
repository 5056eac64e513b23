// A registry that lives in memory, for the tests: names compare without regard to ASCII
// case as in the Windows registry, subkeys list in the order they were added, and each key
// or value can be told to fail.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry.hpp"
#include "text.hpp"

namespace install_solvane::testing {

// Mirrors the Registry interface over a tree of Nodes below root_. The test-side helpers key, set,
// set_sz, get and text bypass the failure flags, the availability switch and the counters, so
// building a scenario is not counted as writes or creates.
class MemRegistry final : public Registry {
 public:
  // Children and values are vectors of pairs, not maps, so subkey indexes follow insertion order.
  // Lookups are linear and ignore ASCII case.
  struct Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;
    std::vector<std::pair<std::string, RegValue>> values;
    bool deny_open = false;   // every open fails
    bool deny_write = false;  // opening for writing fails
    std::vector<std::string> refuse_write;  // value names whose write is refused
    std::vector<std::string> fail_read;     // value names whose read fails (not "not found")

    // Returns the first case-insensitive match, e.g. child("general") finds a child added as
    // "General"; null when there is none.
    Node* child(const std::string& name) {
      for (auto& [n, c] : children)
        if (ascii_lower(n) == ascii_lower(name)) return c.get();
      return nullptr;
    }
    RegValue* value(const std::string& name) {
      for (auto& [n, v] : values)
        if (ascii_lower(n) == ascii_lower(name)) return &v;
      return nullptr;
    }
  };

  // Setting this false makes available() report false and makes open and create throw.
  bool is_available = true;
  // Rises and falls with MemKey lifetimes; a test's TearDown expects it back at zero.
  int open_keys = 0;
  // open_general counts open keys whose path ends in \General; max_open_general keeps its highest
  // value.
  int open_general = 0, max_open_general = 0;
  // writes counts successful write_sz calls; creates counts keys newly made by create().
  int writes = 0, creates = 0;

  // Creates the key and its parents.
  Node& key(const std::string& path) {
    // Walks part by part, adding each missing child. An empty path gives the root itself.
    Node* n = &root_;
    for (const std::string& part : split(path)) {
      Node* c = n->child(part);
      if (!c) {
        n->children.emplace_back(part, std::make_unique<Node>());
        c = n->children.back().second.get();
      }
      n = c;
    }
    return *n;
  }
  // Returns null as soon as any part is missing; nothing is created.
  Node* find(const std::string& path) {
    Node* n = &root_;
    for (const std::string& part : split(path))
      if (!(n = n->child(part))) return nullptr;
    return n;
  }
  // An existing name is replaced in place, keeping its position; a new name is appended.
  void set(const std::string& path, const std::string& name, RegValue v) {
    Node& n = key(path);
    if (RegValue* old = n.value(name))
      *old = std::move(v);
    else
      n.values.emplace_back(name, std::move(v));
  }
  void set_sz(const std::string& path, const std::string& name, const std::string& text) {
    set(path, name, RegValue{RegValue::Type::String, text, 0});
  }
  // Returns a copy, so later changes in the registry do not alter the result.
  std::optional<RegValue> get(const std::string& path, const std::string& name) {
    Node* n = find(path);
    if (!n) return std::nullopt;
    RegValue* v = n->value(name);
    return v ? std::optional<RegValue>(*v) : std::nullopt;
  }
  std::optional<std::string> text(const std::string& path, const std::string& name) {
    auto v = get(path, name);
    return v ? std::optional<std::string>(v->text) : std::nullopt;
  }

  bool available() const override { return is_available; }

  // With a parent, the walk starts at the parent's node, and the recorded path is the parent's
  // path plus a backslash plus path. That keeps the \General suffix check in MemKey working for
  // keys opened below another key.
  KeyPtr open(std::string_view path, Access access, const RegistryKey* parent) override {
    check();
    const MemKey* pk = static_cast<const MemKey*>(parent);
    Node* n = pk ? pk->node : &root_;
    std::string full = pk ? pk->path + "\\" + std::string(path) : std::string(path);
    for (const std::string& part : split(std::string(path))) {
      n = n->child(part);
      // A missing part throws with not-found set, like the real registry for a missing key.
      if (!n) throw RegistryError("The system cannot find the file specified.", true);
    }
    // deny_open refuses every access; deny_write refuses only ReadWrite.
    if (n->deny_open || (access == Access::ReadWrite && n->deny_write))
      throw RegistryError("Access is denied.");
    return std::make_unique<MemKey>(*this, n, full, access == Access::ReadWrite);
  }

  // Existing parts are walked through whatever their flags. Making a missing child is refused when
  // its parent has deny_write. The last key must allow both opening and writing, because create
  // always returns a writable key.
  KeyPtr create(std::string_view path) override {
    check();
    Node* n = &root_;
    for (const std::string& part : split(std::string(path))) {
      Node* c = n->child(part);
      if (!c) {
        if (n->deny_write) throw RegistryError("Access is denied.");
        n->children.emplace_back(part, std::make_unique<Node>());
        c = n->children.back().second.get();
        // Only keys that did not exist are counted, so a test can assert that a run created none.
        ++creates;
      }
      n = c;
    }
    if (n->deny_open || n->deny_write) throw RegistryError("Access is denied.");
    return std::make_unique<MemKey>(*this, n, std::string(path), true);
  }

  // An index past the last child throws without the not-found flag.
  std::string subkey(const RegistryKey& key, std::uint32_t index) override {
    const Node* n = static_cast<const MemKey&>(key).node;
    if (index >= n->children.size()) throw RegistryError("No more data is available.");
    return n->children[index].first;
  }

  RegValue read(const RegistryKey& key, std::string_view name) override {
    Node* n = static_cast<const MemKey&>(key).node;
    std::string nm(name);
    // fail_read is checked before existence, so a listed name fails even when the value is
    // present, and the error is not marked not-found.
    if (listed(n->fail_read, nm)) throw RegistryError("The data area passed to a system call is too small.");
    RegValue* v = n->value(nm);
    if (!v) throw RegistryError("The system cannot find the file specified.", true);
    return *v;
  }

  void write_sz(const RegistryKey& key, std::string_view name, std::string_view value) override {
    const MemKey& k = static_cast<const MemKey&>(key);
    std::string nm(name);
    // A key opened for Read refuses every write, as does any name listed in refuse_write.
    if (!k.writable || listed(k.node->refuse_write, nm)) throw RegistryError("Access is denied.");
    ++writes;
    // A successful write always stores the String type, replacing e.g. an ExpandString or a Number
    // in place.
    if (RegValue* old = k.node->value(nm))
      *old = RegValue{RegValue::Type::String, std::string(value), 0};
    else
      k.node->values.emplace_back(nm, RegValue{RegValue::Type::String, std::string(value), 0});
  }

 private:
  // The constructor registers the key in the registry's counters and the destructor undoes it, so
  // a test can detect a key left open.
  struct MemKey final : RegistryKey {
    MemKey(MemRegistry& r, Node* n, std::string p, bool w)
        : reg(r), node(n), path(std::move(p)), writable(w) {
      ++reg.open_keys;
      // Matches paths ending in \General in any ASCII case, e.g. "...\Profiles\P\GENERAL".
      general = ascii_lower(path).ends_with("\\general");
      if (general) reg.max_open_general = std::max(reg.max_open_general, ++reg.open_general);
    }
    ~MemKey() override {
      --reg.open_keys;
      if (general) --reg.open_general;
    }
    MemRegistry& reg;
    Node* node;
    std::string path;
    bool writable;
    bool general = false;
  };

  // Only open and create call this; subkey, read and write_sz keep working on keys already open
  // after is_available is turned off.
  void check() const {
    if (!is_available) throw RegistryError("not available");
  }
  static bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return ascii_lower(n) == ascii_lower(name); });
  }
  // Empty pieces are skipped, so "A\\B\" gives "A" and "B". The loop runs through start ==
  // path.size() so that a path without a backslash still yields its one piece.
  static std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t cut = path.find('\\', start);
      if (cut == std::string::npos) cut = path.size();
      if (cut > start) out.push_back(path.substr(start, cut - start));
      start = cut + 1;
    }
    return out;
  }

  Node root_;
};

}  // namespace install_solvane::testing
