// The few registry operations the installer needs, on the current user's hive.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace install_solvane {

// The name under which the skip lines refer to this interface.
inline constexpr std::string_view REGISTRY_NAME = "Registry";

class RegistryError : public std::runtime_error {
 public:
  explicit RegistryError(const std::string& what, bool not_found = false)
      : std::runtime_error(what), not_found_(not_found) {}
  // True only when the key or value simply does not exist; other failures must not be
  // mistaken for an empty value, or a rewrite would drop what the user had.
  bool not_found() const noexcept { return not_found_; }

 private:
  bool not_found_;
};

struct RegValue {
  enum class Type { String, ExpandString, MultiString, Number, Bytes };
  Type type = Type::String;
  std::string text;  // UTF-8 for the string types (multi-string parts joined by "\n"), raw for Bytes
  std::uint64_t number = 0;

  bool is_text() const { return type == Type::String || type == Type::ExpandString; }
};

// Text for the add-in marker test: strings as they are, a number as decimal digits, raw
// bytes as the text they hold.
std::string value_text(const RegValue& v);
const char* type_name(RegValue::Type t);

// An open key; it is closed when this object is destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
};
using KeyPtr = std::unique_ptr<RegistryKey>;

enum class Access { Read, ReadWrite };

// Every failing operation throws RegistryError. Keys are opened on the object that opens
// them and are handed back only to that object.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual bool available() const = 0;
  // path below parent, or below HKEY_CURRENT_USER when parent is null; no key is created.
  virtual KeyPtr open(std::string_view path, Access access, const RegistryKey* parent = nullptr) = 0;
  // path below HKEY_CURRENT_USER for reading and writing, created with its parents if missing.
  virtual KeyPtr create(std::string_view path) = 0;
  // Name of the subkey at index; throws when there is none.
  virtual std::string subkey(const RegistryKey& key, std::uint32_t index) = 0;
  virtual RegValue read(const RegistryKey& key, std::string_view name) = 0;
  virtual void write_sz(const RegistryKey& key, std::string_view name, std::string_view value) = 0;
};

// The Windows registry on Windows; elsewhere one that is not available.
Registry& system_registry();

}  // namespace install_solvane
