/*
 * Implements Registry over the Win32 registry API, with paths relative to HKEY_CURRENT_USER or to
 * a key this object opened. Keys come back as WinKey objects that own their HKEY, and handle()
 * casts back to read it; that only works because keys are handed back to the registry that opened
 * them. Strings cross the interface as UTF-8 and are converted to and from UTF-16 at each call.
 * Any status other than success becomes a RegistryError, marked not-found for a missing file or
 * path.
 */
#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <vector>

#include "os.hpp"
#include "registry.hpp"
#include "text.hpp"

namespace install_solvane {

namespace {

// Copies through a u16string; on Windows wchar_t is 16 bits, so the code units carry over one to
// one.
std::wstring wide(std::string_view s) {
  std::u16string u = utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* p, std::size_t n) {
  return utf16_to_utf8(std::u16string(p, p + n));
}

// Only ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND set not-found, so access denials and other
// failures are never taken for a missing value.
[[noreturn]] void fail(LSTATUS rc) {
  throw RegistryError(windows_error_text(static_cast<unsigned long>(rc)),
                      rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND);
}

class WinKey final : public RegistryKey {
 public:
  explicit WinKey(HKEY h) : h_(h) {}
  // Copying is deleted so that exactly one object closes the HKEY.
  WinKey(const WinKey&) = delete;
  WinKey& operator=(const WinKey&) = delete;
  ~WinKey() override { RegCloseKey(h_); }
  HKEY get() const { return h_; }

 private:
  HKEY h_;
};

// Assumes k was made by WinRegistry, as keys given back to this registry are.
HKEY handle(const RegistryKey& k) { return static_cast<const WinKey&>(k).get(); }

// Assembles up to n bytes, lowest first. With n 4, bytes 07 00 00 00 give 7. A shorter buffer
// contributes only the bytes it has.
std::uint64_t little_endian(const std::vector<BYTE>& d, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && i < d.size(); ++i) v |= std::uint64_t(d[i]) << (8 * i);
  return v;
}

class WinRegistry final : public Registry {
 public:
  bool available() const override { return true; }

  KeyPtr open(std::string_view path, Access access, const RegistryKey* parent) override {
    HKEY h = nullptr;
    // ReadWrite asks for KEY_READ | KEY_WRITE, so such a key can also be read.
    REGSAM sam = access == Access::Read ? KEY_READ : (KEY_READ | KEY_WRITE);
    LSTATUS rc = RegOpenKeyExW(parent ? handle(*parent) : HKEY_CURRENT_USER, wide(path).c_str(), 0,
                               sam, &h);
    if (rc != ERROR_SUCCESS) fail(rc);
    return std::make_unique<WinKey>(h);
  }

  KeyPtr create(std::string_view path) override {
    HKEY h = nullptr;
    // RegCreateKeyExW opens the key if it exists; otherwise it creates it together with any
    // missing parents.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS) fail(rc);
    return std::make_unique<WinKey>(h);
  }

  std::string subkey(const RegistryKey& key, std::uint32_t index) override {
    wchar_t name[256];  // key names are at most 255 characters
    // len is in characters and includes room for the terminator. On return it holds the name
    // length without the terminator.
    DWORD len = 256;
    // Past the last subkey the call fails with ERROR_NO_MORE_ITEMS, which is thrown as a
    // RegistryError not marked not-found.
    LSTATUS rc = RegEnumKeyExW(handle(key), index, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) fail(rc);
    return narrow(name, len);
  }

  RegValue read(const RegistryKey& key, std::string_view name) override {
    std::wstring wname = wide(name);
    std::vector<BYTE> data;
    DWORD type = 0;
    // The first query passes no buffer and learns the type and size. The buffer is then sized with
    // one extra wchar_t and the query repeated. ERROR_MORE_DATA repeats it again with the newly
    // reported size if the value grew in between. A value of zero bytes leaves the loop with empty
    // data.
    for (;;) {
      DWORD size = static_cast<DWORD>(data.size());
      LSTATUS rc = RegQueryValueExW(handle(key), wname.c_str(), nullptr, &type,
                                    data.empty() ? nullptr : data.data(), &size);
      // Success with a buffer means the data is complete, and size now holds the bytes actually
      // stored.
      if (rc == ERROR_SUCCESS && !data.empty()) {
        data.resize(size);
        break;
      }
      if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        if (size == 0) break;
        data.resize(size + sizeof(wchar_t));  // room in case the value grows in between
        continue;
      }
      fail(rc);
    }
    RegValue v;
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ:
      case REG_MULTI_SZ: {
        // An odd trailing byte is dropped when the bytes are reinterpreted as wide characters.
        std::wstring w(data.size() / sizeof(wchar_t), L'\0');
        if (!w.empty()) std::memcpy(w.data(), data.data(), w.size() * sizeof(wchar_t));
        if (type == REG_MULTI_SZ) {
          v.type = RegValue::Type::MultiString;
          std::size_t start = 0;
          // Parts are cut at each null and joined with newlines. An empty part, that is two nulls
          // in a row, ends the list; e.g. "a\0b\0\0" gives "a\nb".
          while (start < w.size() && w[start] != L'\0') {
            std::size_t end = w.find(L'\0', start);
            if (end == std::wstring::npos) end = w.size();
            if (!v.text.empty()) v.text += '\n';
            v.text += narrow(w.data() + start, end - start);
            start = end + 1;
          }
        } else {
          v.type = type == REG_SZ ? RegValue::Type::String : RegValue::Type::ExpandString;
          // The text stops at the first null, so the stored terminator is not included.
          std::size_t end = w.find(L'\0');
          v.text = narrow(w.data(), end == std::wstring::npos ? w.size() : end);
        }
        break;
      }
      case REG_DWORD:
        v.type = RegValue::Type::Number;
        v.number = little_endian(data, 4);
        break;
      case REG_QWORD:
        v.type = RegValue::Type::Number;
        v.number = little_endian(data, 8);
        break;
      // Any other type, REG_BINARY included, keeps its raw bytes in text.
      default:
        v.type = RegValue::Type::Bytes;
        v.text.assign(data.begin(), data.end());
        break;
    }
    return v;
  }

  void write_sz(const RegistryKey& key, std::string_view name, std::string_view value) override {
    std::wstring w = wide(value);
    // The byte count includes the terminating null, since REG_SZ data is stored with it.
    LSTATUS rc = RegSetValueExW(handle(key), wide(name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(w.c_str()),
                                static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) fail(rc);
  }
};

}  // namespace

// A function-local static, built on the first call and shared by every caller.
Registry& system_registry() {
  static WinRegistry reg;
  return reg;
}

}  // namespace install_solvane
#endif
