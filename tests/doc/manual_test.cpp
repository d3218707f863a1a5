// The manual page against the program's own tables: every long option and every
// configuration command has its entry, each with the right one-letter form, and the page
// names no option that the program does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "init.h"
#include "text_main.h"

namespace {

std::vector<std::string> page_lines() {
  std::ifstream in(VORN_MANUAL_PAGE);
  EXPECT_TRUE(in) << VORN_MANUAL_PAGE;
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The text a reader sees: font changes and zero-width marks gone, "\-" a plain dash.
std::string plain(const std::string &roff) {
  std::string out;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      char c = roff[i + 1];
      if (c == 'f' && i + 2 < roff.size()) { i += 2; continue; }
      if (c == '&') { ++i; continue; }
      if (c == '-') { out += '-'; ++i; continue; }
    }
    out += roff[i];
  }
  return out;
}

// The tag lines (the line after each .TP) between a heading and the next heading of the
// same or a higher level.
std::vector<std::string> tags_under(const std::vector<std::string> &lines, const std::string &heading) {
  std::vector<std::string> tags;
  auto start = std::find(lines.begin(), lines.end(), heading);
  EXPECT_NE(start, lines.end()) << "no heading " << heading;
  if (start == lines.end()) return tags;
  const std::string level = heading.substr(0, 3);
  for (auto it = start + 1; it != lines.end(); ++it) {
    if (it->rfind(".SH", 0) == 0 || it->rfind(level, 0) == 0) break;
    if (*it == ".TP" && it + 1 != lines.end()) tags.push_back(plain(*(it + 1)));
  }
  return tags;
}

// An option entry's forms: "-t, --tries=NUMBER" gives "-t" and "--tries".
std::vector<std::string> forms_of(const std::string &tag) {
  std::vector<std::string> forms;
  std::stringstream in(tag);
  for (std::string part; std::getline(in, part, ',');) {
    part.erase(0, part.find_first_not_of(' '));
    forms.push_back(part.substr(0, part.find_first_of("= ")));
  }
  return forms;
}

struct tables {
  std::map<std::string, option_description> longs;
  std::set<char> short_letters;
  std::map<char, no_letter_description> no_letters;
  tables() {
    for (const option_description &o : describe_options()) {
      longs[o.name] = o;
      if (o.short_letter) short_letters.insert(o.short_letter);
    }
    for (const no_letter_description &l : describe_no_letters()) no_letters[l.letter] = l;
  }
};

bool same_effect(const option_description &o, const no_letter_description &l) {
  return o.command && o.value && !strcmp(o.command, l.command) && !strcmp(o.value, l.value);
}

TEST(ManualPage, EveryLongOptionHasOneEntryWithItsShortForms) {
  const tables t;
  std::map<std::string, int> entries;
  std::set<char> no_letters_shown;
  for (const std::string &tag : tags_under(page_lines(), ".SH OPTIONS")) {
    std::vector<std::string> longs, shorts;
    for (const std::string &f : forms_of(tag)) (f.rfind("--", 0) == 0 ? longs : shorts).push_back(f);
    ASSERT_FALSE(longs.empty()) << "an entry without a long option: " << tag;
    for (const std::string &l : longs) {
      const std::string name = l.substr(2);
      ++entries[name];
      auto it = t.longs.find(name);
      ASSERT_NE(it, t.longs.end()) << "the page documents " << l << ", which the program lacks";
      const option_description &o = it->second;
      const bool letter_shown =
          o.short_letter && std::find(shorts.begin(), shorts.end(), std::string("-") + o.short_letter) != shorts.end();
      EXPECT_EQ(letter_shown, o.short_letter != 0) << tag << ": " << l << " has -" << o.short_letter;
      for (const std::string &s : shorts) {
        ASSERT_TRUE(s.size() >= 2 && s[0] == '-') << tag;
        if (s.size() == 2) {
          EXPECT_EQ(s[1], o.short_letter) << tag << ": " << s << " is not the short form of " << l;
        } else {
          ASSERT_EQ(s.size(), 3u) << tag;
          ASSERT_EQ(s[1], 'n') << tag;
          auto n = t.no_letters.find(s[2]);
          ASSERT_NE(n, t.no_letters.end()) << tag << ": -n takes no letter " << s[2];
          EXPECT_TRUE(same_effect(o, n->second)) << tag << ": " << s << " does not do what " << l << " does";
          no_letters_shown.insert(s[2]);
        }
      }
    }
  }
  for (const auto &[name, o] : t.longs) EXPECT_EQ(entries[name], 1) << "--" << name << " entries";
  for (const auto &[letter, l] : t.no_letters) EXPECT_TRUE(no_letters_shown.count(letter)) << "-n" << letter;
}

// Prose and examples too: a page that names an option the program lacks misleads as much
// as an entry does.
TEST(ManualPage, NamesOnlyOptionsTheProgramHas) {
  const tables t;
  const std::regex long_re("--([A-Za-z][A-Za-z0-9-]*)");
  const std::regex short_re("(^|[\\s(\\[])-([A-Za-z]+)\\b");
  int number = 0;
  for (const std::string &line : page_lines()) {
    ++number;
    if (line.rfind(".\\\"", 0) == 0) continue;  // a comment of the page's source
    const std::string text = plain(line);
    for (std::sregex_iterator m(text.begin(), text.end(), long_re), end; m != end; ++m)
      EXPECT_TRUE(t.longs.count((*m)[1])) << "line " << number << ": --" << (*m)[1];
    std::string shorts_only = std::regex_replace(text, long_re, "");
    for (std::sregex_iterator m(shorts_only.begin(), shorts_only.end(), short_re), end; m != end; ++m) {
      const std::string letters = (*m)[2];
      if (letters.size() == 1) {
        EXPECT_TRUE(t.short_letters.count(letters[0])) << "line " << number << ": -" << letters;
      } else {
        EXPECT_EQ(letters[0], 'n') << "line " << number << ": -" << letters;
        for (char c : letters.substr(1))
          EXPECT_TRUE(t.no_letters.count(c)) << "line " << number << ": -" << letters;
      }
    }
  }
}

TEST(ManualPage, EveryCommandHasOneEntry) {
  std::map<std::string, int> entries;
  for (const std::string &tag : tags_under(page_lines(), ".SS Commands"))
    ++entries[tag.substr(0, tag.find(' '))];
  std::set<std::string> names;
  for (const char *c : command_names()) {
    names.insert(c);
    EXPECT_EQ(entries[c], 1) << c;
  }
  for (const auto &[name, count] : entries)
    EXPECT_TRUE(names.count(name)) << "the page documents a command " << name << " that the program lacks";
}

}  // namespace
