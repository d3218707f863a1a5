// Images of the program: its resources found on disk, and the picture files they are made of.
#pragma once

#include <string>
#include <vector>

#include "interface.h"

// Images of this type are the program's icon, one for each size; the id is the side in
// pixels. Every window of the program carries them.
constexpr uint32 ICON_TYPE = four_cc("ICON");

// Names a picture file for a resource (type and id), as the program's resources list it.
void add_image_resource(uint32 type, int32 id, const char *file_name);
// The directories searched for resource files, in order. By default: "res" beside the
// program file, then "share/pellam" under the program's install prefix.
void set_resource_dirs(std::vector<std::string> dirs);
const std::vector<std::string> &resource_dirs();

class BTranslationUtils {
 public:
  // A new bitmap of the resource's picture, or null when it is unknown, missing or unreadable.
  static BBitmap *GetBitmap(uint32 type, int32 id);
};

// Reads an uncompressed true-colour TGA picture (24 or 32 bits a pixel, either origin).
// Null when the bytes are anything else; dimensions are capped at 4096 a side.
BBitmap *read_tga(const std::vector<uint8_t> &bytes);
