// Runs a fuzz target over every file of its corpus folder, so that the inputs the fuzzer found
// interesting stay regression tests in every build, also without clang.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<char> daten((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // libFuzzer never passes a null pointer, not even for an empty input; neither do we.
      daten.reserve(daten.size() + 1);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(daten.data()), daten.size());
      ++n;
    }
  }
  std::printf("%d Eingaben ohne Befund\n", n);
  return 0;
}
