// The program's image resources: where their files are found, and the TGA reader for them.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>

#include "translation.h"

namespace {
// Finds a picture by type and id and decodes it. The pair leads to a file name registered earlier,
// and GetBitmap tries that name in each resource directory in order until read_tga accepts the
// bytes. The names and the directory list are globals, so registration has to come before the
// first lookup that needs it.
std::map<std::pair<uint32, int32>, std::string> image_files;
std::vector<std::string> dirs;
// Kept apart from dirs.empty(), so a list deliberately set to empty is not replaced by the
// defaults.
bool dirs_set = false;

std::string program_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  // For a program directly under the root, "/prog", this gives "", and the caller's "/res" is
  // still a valid path.
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A button picture is under 2 KiB; anything past this is not one of ours.
constexpr std::streamsize max_resource_bytes = 1 << 20;

bool read_file(const std::string &path, std::vector<uint8_t> &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<std::streamsize>(out.size()) <= max_resource_bytes;
}
}  // namespace

void add_image_resource(uint32 type, int32 id, const char *file_name) {
  // Registering the same type and id again replaces the earlier name.
  image_files[{type, id}] = file_name;
}

void set_resource_dirs(std::vector<std::string> d) {
  dirs = std::move(d);
  dirs_set = true;
}

const std::vector<std::string> &resource_dirs() {
  if (!dirs_set) {
    std::string here = program_dir();
    dirs = {here + "/res", here + "/../share/pellam"};
    dirs_set = true;
  }
  return dirs;
}

BBitmap *BTranslationUtils::GetBitmap(uint32 type, int32 id) {
  auto it = image_files.find({type, id});
  if (it == image_files.end()) return nullptr;
  for (const std::string &dir : resource_dirs()) {
    std::vector<uint8_t> bytes;
    if (!read_file(dir + "/" + it->second, bytes)) continue;
    // The caller owns the bitmap. A file that does not decode is passed over like a missing one,
    // and the next directory gets its turn.
    if (BBitmap *b = read_tga(bytes)) return b;
  }
  return nullptr;
}

BBitmap *read_tga(const std::vector<uint8_t> &bytes) {
  // Header: id length, colour-map type, image type, colour-map description (5 bytes), x and y
  // origin, width, height (little-endian 16-bit), bits a pixel, descriptor.
  constexpr size_t header = 18;
  constexpr int max_side = 4096;
  if (bytes.size() < header) return nullptr;
  auto u16 = [&](size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
  size_t id_length = bytes[0];
  int colour_map = bytes[1], image_type = bytes[2];
  int width = u16(12), height = u16(14), depth = bytes[16], descriptor = bytes[17];
  if (colour_map != 0 || image_type != 2) return nullptr;
  if (depth != 24 && depth != 32) return nullptr;
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) return nullptr;
  size_t pixel_bytes = static_cast<size_t>(depth / 8);
  size_t data = header + id_length;
  // pixel_bytes comes first to make the whole product size_t. Bytes after the pixels are allowed.
  if (bytes.size() < data + pixel_bytes * width * height) return nullptr;

  bool top_down = descriptor & 0x20, right_to_left = descriptor & 0x10;
  auto *bitmap = new BBitmap(BRect(0, 0, width - 1, height - 1), RGB32);
  uint8_t *out = bitmap->Bits();
  for (int row = 0; row < height; ++row) {
    // Rows are stored bottom first unless the descriptor says otherwise: with height 22, file row
    // 0 lands on y 21.
    int y = top_down ? row : height - 1 - row;
    for (int col = 0; col < width; ++col) {
      int x = right_to_left ? width - 1 - col : col;
      const uint8_t *p = &bytes[data + (static_cast<size_t>(row) * width + col) * pixel_bytes];
      uint8_t *q = out + (static_cast<size_t>(y) * width + x) * 4;
      // TGA stores blue first; the bitmap is filled red first.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = depth == 32 ? p[3] : 255;
    }
  }
  return bitmap;
}
