// orva-man DIR: writes the manual pages into DIR, replacing the pages an earlier build left
// there. A step of the build; it is not installed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/entry/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orva-man DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A command the tree no longer has leaves no page behind.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".1") || name.ends_with(".1.gz")) fs::remove(e.path(), ec);
  }
  for (const vantrel::cli::ManPage& page : vantrel::cli::man_pages()) {
    std::ofstream out(dir / page.file, std::ios::binary | std::ios::trunc);
    out << page.text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "orva-man: cannot write %s\n", (dir / page.file).c_str());
      return 1;
    }
  }
  return 0;
}
