#pragma once
// kvtest::CTempDir: a fresh folder under the temporary folder for a test,
// removed with everything in it when the object goes, also what the test
// left read-only. The one temporary folder of every test of the tree (the
// gtest fixture CTempFolderTest holds one per test); ReadText and WriteText
// read and write whole files.
//
// Test code only, header-only, no gtest (the fuzz targets use it too).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace kvtest {

// The bytes of the file at `path` as a string ("" when it cannot be read),
// and `text` written as the whole file.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CTempDir {
 public:
  CTempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      std::filesystem::path candidate = base / ("kv_test_" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        m_Path = candidate.string();
        return;
      }
    }
  }
  ~CTempDir() {
    // Folders the test made read-only get their owner's write permission
    // back, so that their entries can go; read-only files go with their
    // folder's permission.
    std::error_code ignored;
    namespace fs = std::filesystem;
    fs::permissions(m_Path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(m_Path, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(m_Path, ignored);
  }
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;

  const std::string& Path() const { return m_Path; }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }

 private:
  std::string m_Path;
};

}  // namespace kvtest
