// Test helper program: writes its arguments, each followed by a NUL, to the
// file named by KV_ARGV_OUT (through a temporary name, so that the file
// appears complete). Built with a version record.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("KV_ARGV_OUT");
  if (out == nullptr) return 2;
  std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 3;
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::string(argv[i]).size() + 1, f);
  std::fclose(f);
  return std::rename(temp.c_str(), out) == 0 ? 0 : 4;
}
