// Content-Disposition names: the header forms, and hostile names reduced to safe ones.
#include "content-disposition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A row pairs a whole header value with the name it yields, nullopt standing for no name. What
// comes back is decoded but not yet reduced: the quoted form loses its backslash escapes and gives
// a"b\c.txt, and the ISO-8859-1 byte E9 comes out as the UTF-8 pair C3 A9.
TEST(Disposition, FileNameOfTheHeader) {
  struct Case {
    const char *value;
    opt_string want;
  } cases[] = {
      {"attachment; filename=report.pdf", "report.pdf"},
      {"attachment; filename=\"annual report.pdf\"", "annual report.pdf"},
      {"attachment;filename=\"a\\\"b\\\\c.txt\"", "a\"b\\c.txt"},
      {"inline; FILENAME=x.txt", "x.txt"},
      {"attachment; filename=\"a;b.txt\"; size=3", "a;b.txt"},
      {"attachment; filename=plain name.txt ; x=y", "plain name.txt"},
      {"attachment; filename*=UTF-8''%e2%82%ac%20rates.txt", "\xe2\x82\xac rates.txt"},
      {"attachment; filename*=utf-8'en'na%C3%AFve.txt", "na\xc3\xafve.txt"},
      {"attachment; filename*=ISO-8859-1''caf%E9.txt", "caf\xc3\xa9.txt"},
      // filename* wins wherever it stands; one that cannot be decoded leaves filename.
      {"attachment; filename*=UTF-8''star.txt; filename=plain.txt", "star.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8''star.txt", "star.txt"},
      {"attachment; filename=plain.txt; filename*=KOI8-R''x.txt", "plain.txt"},
      {"attachment; filename=plain.txt; filename*=UTF-8''bad%zz", "plain.txt"},
      {"attachment; filename=first.txt; filename=second.txt", "first.txt"},
      {"attachment; name=x; filename=f.txt", "f.txt"},
      {"attachment; novalue; filename=f.txt", "f.txt"},
      {"attachment", std::nullopt},
      {"attachment; filename=\"unterminated", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(disposition_filename(c.value), c.want) << c.value;
}

// Whatever a server names, one component inside the download directory comes out of it.
TEST(Disposition, HostileNamesBecomeSafeOnes) {
  struct Case {
    // A std::string rather than a char pointer, because one name holds a NUL: built with length 8
    // it keeps the bytes after the NUL, which must survive as nulbyte.
    std::string name;
    opt_string want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows\\system.ini", "system.ini"},
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {" . .profile", "profile"},
      {"evil\r\nX-Injected: 1.txt", "evilX-Injected: 1.txt"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"tab\tand\x1b[2Jescape", "taband[2Jescape"},
      {"name.txt  ", "name.txt"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"dir/", std::nullopt},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
      {std::string(254, 'a') + " bcd", std::string(254, 'a')},  // no space left at the cut
  };
  // The length limit is 255 bytes, not characters. After 254 a's a two-byte character would be
  // split by the cut, so it goes whole and 254 bytes remain; with " bcd" the cut leaves a trailing
  // space, which has to be trimmed after cutting.
  for (const Case &c : cases) EXPECT_EQ(safe_disposition_name(c.name), c.want) << c.name;

  // The percent-encoded slashes of filename* are decoded first, and then cut off.
  struct Header {
    const char *value;
    opt_string want;
  } headers[] = {
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"attachment; filename*=UTF-8''%2E%2E", std::nullopt},
      {"attachment; filename*=UTF-8''%2Ebashrc", "bashrc"},
      {"attachment; filename*=UTF-8''a%0D%0Ab", "ab"},
      {"attachment; filename=\"..%2F..%2Fx\"", "%2F..%2Fx"},
  };
  // Here both steps run in sequence. %2E%2E decodes to "..", which the parser returns and the
  // second step turns down. The quoted form is not percent-decoded, so ..%2F..%2Fx holds no slash
  // and loses just its leading dots.
  for (const Header &h : headers) {
    opt_string raw = disposition_filename(h.value);
    // Stops the test when no name came back, since the next line dereferences the optional.
    ASSERT_TRUE(raw) << h.value;
    EXPECT_EQ(safe_disposition_name(*raw), h.want) << h.value;
  }
}

}  // namespace
