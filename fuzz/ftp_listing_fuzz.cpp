// A directory listing as a server sends it, parsed from the saved file: every name that
// comes out can be used as one local path component and sent back in a command, sizes and
// permissions are in range, link targets belong to symbolic links only, every name and
// target is a slice of the listing, and lines ended by CR LF give the same records as the
// same lines ended by LF.
//
// Input: the listing file.
#include <cstdint>
#include <string>

#include "ftp-ls.h"
#include "fuzz_support.h"
#include "local-name.h"

namespace {

std::string listing_path, crlf_path;

std::string describe(const fileinfo &f) {
  std::string s = "type " + std::to_string(f.type) + " name [" + f.name + "] size " +
                  std::to_string(f.size) + " perms " + std::to_string(f.permissions) + " mtime " +
                  std::to_string(f.mtime);
  if (f.link_target) s += " -> [" + *f.link_target + "]";
  return s;
}

bool same(const fileinfo &a, const fileinfo &b) {
  return a.type == b.type && a.name == b.name && a.size == b.size && a.mtime == b.mtime &&
         a.permissions == b.permissions && a.link_target == b.link_target;
}

void check_entry(const fileinfo &f, const std::string &listing) {
  const std::string what = describe(f);
  FUZZ_CHECK(f.type >= PLAINFILE && f.type <= UNKNOWN, what);
  FUZZ_CHECK(!f.name.empty() && f.name != "." && f.name != "..", what);
  FUZZ_CHECK(f.name.find_first_of(std::string("/\r\n\0", 4)) == std::string::npos, what);
  FUZZ_CHECK(safe_local_component_p(f.name), what);
  FUZZ_CHECK(f.name.size() <= FTP_LS_MAX_LINE, what);
  FUZZ_CHECK(f.size >= -1, what);
  FUZZ_CHECK(f.permissions >= 0 && f.permissions <= 0777, what);
  FUZZ_CHECK(listing.find(f.name) != std::string::npos, what);
  FUZZ_CHECK(f.link_target.has_value() == (f.type == SYMLINK), what);
  if (f.link_target) {
    FUZZ_CHECK(!f.link_target->empty() && f.link_target->find('\0') == std::string::npos, what);
    // The name may have lost its "@" marker.
    FUZZ_CHECK(listing.find(f.name + " -> " + *f.link_target) != std::string::npos ||
                   listing.find(f.name + "@ -> " + *f.link_target) != std::string::npos,
               what);
  }
  // A size comes from the digits just before the month, and only from them.
  if (f.size > 0) FUZZ_CHECK(listing.find(std::to_string(f.size) + " ") != std::string::npos, what);
}

// The listing with every line that ends in a bare LF ended by CR LF instead; nullopt when
// a line is so close to the length bound that the added CR would take it past.
std::optional<std::string> with_crlf(const std::string &listing) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i < listing.size(); ++i) {
    if (listing[i] != '\n') continue;
    if (i - start >= FTP_LS_MAX_LINE) return std::nullopt;
    if (i == start || listing[i - 1] != '\r') {
      out.append(listing, start, i - start);
      out += "\r\n";
    } else {
      out.append(listing, start, i - start + 1);
    }
    start = i + 1;
  }
  out.append(listing, start, std::string::npos);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string dir = fuzz_support::enter_private_dir("vorn-fuzz-ftp-listing");
  listing_path = dir + "/.listing";
  crlf_path = dir + "/crlf.listing";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_support::reset_settings();
  const std::string listing(reinterpret_cast<const char *>(data), size);
  fuzz_support::write_file(listing_path, listing.data(), listing.size());
  std::optional<fileinfo_list> list = ftp_parse_ls(listing_path.c_str());
  FUZZ_CHECK(list.has_value(), "the listing file did not open");
  size_t lines = 1;
  for (char c : listing) lines += c == '\n';
  FUZZ_CHECK(list->size() <= lines, std::to_string(list->size()) + " entries");
  for (const fileinfo &f : *list) check_entry(f, listing);

  std::optional<std::string> crlf = with_crlf(listing);
  if (!crlf || *crlf == listing) return 0;
  fuzz_support::write_file(crlf_path, crlf->data(), crlf->size());
  std::optional<fileinfo_list> again = ftp_parse_ls(crlf_path.c_str());
  FUZZ_CHECK(again && again->size() == list->size(),
             std::to_string(again ? again->size() : 0) + " entries with CR LF, " +
                 std::to_string(list->size()) + " with LF");
  for (size_t i = 0; i < list->size(); ++i)
    FUZZ_CHECK(same((*list)[i], (*again)[i]), describe((*list)[i]) + " | " + describe((*again)[i]));
  return 0;
}
