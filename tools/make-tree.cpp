// make-tree [--folders F] [--files N] [--pictures SHARE] [--seed S] OUTDIR
// A reproducible folder tree for tests and benchmarks: F folders at random depths, N empty
// files spread over them, SHARE of them (default 0.06) with picture extensions in mixed case.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace stdfs = std::filesystem;

int main(int argc, char** argv) {
  long folders = 20000, files = 100000;
  double share = 0.06;
  unsigned seed = 1;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--folders" && (v = next()))
      folders = std::atol(v);
    else if (a == "--files" && (v = next()))
      files = std::atol(v);
    else if (a == "--pictures" && (v = next()))
      share = std::atof(v);
    else if (a == "--seed" && (v = next()))
      seed = unsigned(std::atol(v));
    else if (a[0] != '-' && out.empty())
      out = a;
    else {
      std::fprintf(stderr, "usage: make-tree [--folders F] [--files N] [--pictures SHARE] [--seed S] OUTDIR\n");
      return 2;
    }
  }
  if (out.empty() || folders < 1) return 2;
  std::mt19937 rng(seed);
  const char* pictureExt[] = {"jpg", "JPG", "Jpg", "jpeg", "JPEG", "bmp", "BMP", "gif", "Gif", "ico", "wmf", "WMF"};
  const char* otherExt[] = {"txt", "doc", "png", "html", "c", "h", "mp3", "pdf", "dat", "jpg.bak", "xml", ""};
  std::vector<stdfs::path> dirs{stdfs::path(out)};
  stdfs::create_directories(out);
  // Each new folder goes below a random existing one, favouring recent ones so depth varies.
  for (long f = 1; f < folders; ++f) {
    const std::size_t span = std::min<std::size_t>(dirs.size(), 64);
    std::uniform_int_distribution<std::size_t> pick(0, span - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    const stdfs::path& parent = coin(rng) == 0 ? dirs[rng() % dirs.size()] : dirs[dirs.size() - 1 - pick(rng)];
    stdfs::path d = parent / ("dir" + std::to_string(f));
    stdfs::create_directory(d);
    dirs.push_back(d);
  }
  std::uniform_real_distribution<double> u(0, 1);
  long pictures = 0;
  for (long n = 0; n < files; ++n) {
    const stdfs::path& d = dirs[rng() % dirs.size()];
    const bool pic = u(rng) < share;
    const char* ext = pic ? pictureExt[rng() % 12] : otherExt[rng() % 12];
    std::string name = "file" + std::to_string(n);
    if (*ext) name += std::string(".") + ext;
    std::ofstream(d / name).flush();
    pictures += pic;
  }
  std::printf("%ld folders, %ld files, %ld pictures\n", folders, files, pictures);
  return 0;
}
