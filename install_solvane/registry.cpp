/*
 * Formats registry values for display and for the marker test. On systems without _WIN32 it also
 * supplies a Registry that reports itself unavailable and throws RegistryError from every key
 * operation.
 */
#include "registry.hpp"

namespace install_solvane {

// A Number is rendered in decimal, e.g. 7 becomes "7". Every other type returns text, which for
// Bytes holds the raw bytes.
std::string value_text(const RegValue& v) {
  if (v.type == RegValue::Type::Number) return std::to_string(v.number);
  return v.text;
}

const char* type_name(RegValue::Type t) {
  switch (t) {
    case RegValue::Type::String: return "REG_SZ";
    case RegValue::Type::ExpandString: return "REG_EXPAND_SZ";
    case RegValue::Type::MultiString: return "REG_MULTI_SZ";
    case RegValue::Type::Number: return "REG_DWORD/REG_QWORD";
    case RegValue::Type::Bytes: return "REG_BINARY";
  }
  // Reached only when t holds a value outside the listed enumerators.
  return "?";
}

#ifndef _WIN32
namespace {

class NoRegistry final : public Registry {
 public:
  bool available() const override { return false; }
  KeyPtr open(std::string_view, Access, const RegistryKey*) override { fail(); }
  KeyPtr create(std::string_view) override { fail(); }
  std::string subkey(const RegistryKey&, std::uint32_t) override { fail(); }
  RegValue read(const RegistryKey&, std::string_view) override { fail(); }
  void write_sz(const RegistryKey&, std::string_view, std::string_view) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw RegistryError("registry tidak tersedia di sistem ini"); }
};

}  // namespace

// A function-local static, built on the first call and shared by every caller.
Registry& system_registry() {
  static NoRegistry reg;
  return reg;
}
#endif

}  // namespace install_solvane
